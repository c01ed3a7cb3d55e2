#pragma once
// The frequency points file of a list run of the stepped-sine analyser: text
// lines of at most 99 characters, each a comment ("/..."), nothing, one
// frequency, or a decade range "f1 f2 k" that stands for f1, f1 * 10^k,
// f1 * 10^2k, ... below f2, then f2 itself.
#include <string>
#include <vector>

constexpr size_t FreqPointsLineChars = 99;
// A file may give at most this many points: a range whose step never reaches
// its end (k too small to change the value) stops here.
constexpr size_t FreqPointsMax = 100000;
constexpr double FreqPointsSameBelow = 1e-9;
// The largest file read: every point on a line of its own at the longest line.
constexpr size_t FreqPointsFileMaxBytes = FreqPointsMax * (FreqPointsLineChars + 1);

// Reads the points of `path` into `points`, sorted ascending, a point less
// than 1e-9 below the next one dropped. Returns the number of points with the
// message "read %ld points from '%s'", or -1 (the file does not open, is no
// regular file or is larger than FreqPointsFileMaxBytes), -2
// (a range whose first frequency is not below its second), -3 (a syntax
// error: two values, a value that is not a finite number, a range with
// f1 <= 0 or k <= 0, or more points than FreqPointsMax), each with its
// message naming the file and the line (counted from 1).
long readFreqPointsFile(const std::string& path, std::vector<double>& points, std::string& message);
