// The points file of a list run: single values and decade ranges, sorted,
// near-equal points merged, and the lines that stop the read with their
// result and message (including ranges that would never end).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tuning/core/freq_points_file.h"

namespace {

struct FreqPointsCase {
    const char* name;
    std::string text;
    long result;
    std::vector<double> points; // checked when result > 0
    const char* messageTail;    // after the path
};

} // namespace

TEST(FreqPointsFile, TableOfFiles) {
    test::TempDir dir;
    const std::string path = dir.file("points.txt");
    const std::vector<FreqPointsCase> cases = {
        {"decade step 1", "10 100 1\n", 2, {10, 100}, ""},
        {"half decades", "10 100 0.5\n", 3, {10, 31.622776601683793, 100}, ""},
        {"singles sorted, comments and blanks skipped",
         "/ comment 1 2\n\n300\n  20\nx\n5 \n",
         3,
         {5, 20, 300},
         ""},
        {"near-equal points become one", "1.0\n1.0000000001\n2\n", 2, {1.0000000001, 2}, ""},
        {"range and singles overlap", "10\n10 1000 1\n", 3, {10, 100, 1000}, ""},
        {"range the wrong way",
         "5\n100 10 1\n",
         -2,
         {},
         " line 2: First frequncy should be less then second frequncy"},
        {"equal ends", "10 10 1\n", -2, {}, " line 1: First frequncy should be less then second frequncy"},
        {"two values", "1\n2\n10 100\n", -3, {}, " line 3: Syntax error"},
        {"step 0", "10 100 0\n", -3, {}, " line 1: Syntax error"},
        {"negative step", "10 100 -1\n", -3, {}, " line 1: Syntax error"},
        {"first frequency 0", "0 100 1\n", -3, {}, " line 1: Syntax error"},
        {"negative first frequency", "-10 100 1\n", -3, {}, " line 1: Syntax error"},
        {"a step too small to move", "1 2 1e-300\n", -3, {}, " line 1: Syntax error"},
        {"too many points", "1 1e300 0.001\n", -3, {}, " line 1: Syntax error"},
        {"not a number", "nan\n", -3, {}, " line 1: Syntax error"},
        {"infinite end", "1 inf 1\n", -3, {}, " line 1: Syntax error"},
    };
    for (const FreqPointsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::vector<double> points = {99};
        std::string message;
        ASSERT_EQ(readFreqPointsFile(path, points, message), c.result) << message;
        if (c.result > 0) {
            ASSERT_EQ(points.size(), c.points.size());
            for (size_t i = 0; i < points.size(); ++i)
                EXPECT_NEAR(points[i], c.points[i], 1e-12 * c.points[i]) << i;
            EXPECT_EQ(message, "read " + std::to_string(c.result) + " points from '" + path + "'");
        } else {
            EXPECT_EQ(message, path + c.messageTail);
        }
    }
    std::vector<double> points;
    std::string message;
    EXPECT_EQ(readFreqPointsFile(dir.file("missing.txt"), points, message), -1);
    EXPECT_EQ(message, "Fail to open frequncy points file '" + dir.file("missing.txt") + "'");
}

// A line longer than 99 characters is read in pieces, each counted as a line
// (here the comment is lines 1 and 2): the points around it are kept.
TEST(FreqPointsFile, LongLinesAndTheLargestFileAllowed) {
    test::TempDir dir;
    const std::string path = dir.file("points.txt");
    std::ofstream(path) << "/" << std::string(150, 'x') << "\n7\n1 1e5 0.00005\n";
    std::vector<double> points;
    std::string message;
    // 0.00005 decades per point over five decades: 100001 points, too many.
    EXPECT_EQ(readFreqPointsFile(path, points, message), -3);
    EXPECT_EQ(message, path + " line 4: Syntax error");
    std::ofstream(path, std::ios::trunc) << "/" << std::string(150, 'x') << "\n7\n1 1e5 0.0001\n";
    EXPECT_EQ(readFreqPointsFile(path, points, message), 50002) << message; // 7 and the range's 50001
    EXPECT_EQ(points.front(), 1.0);
    EXPECT_EQ(points[1], std::pow(10.0, 0.0001));
    EXPECT_EQ(points.back(), 1e5);
}
