#pragma once
// The firmware-version rule of parameter files (".prm"): the file carries the
// version of the firmware that wrote it on the line of the version variable
// ("ver_mdp 0.185;"), and a file newer than the controller's firmware is not
// loaded.
#include <string>
#include <vector>

constexpr size_t PrmVersionLineChars = 99;

// The number on a version line: from the first digit (or ';'), up to the ';'
// that ends it ("\n" and "\r\n" lines alike). False for a line shorter than
// two characters or without a digit or ';'.
bool parsePrmVersionLine(const std::string& line, double& version);
// Searches the file's text line by line (lines of up to 99 characters, as
// they are read) for the first one holding `name` followed by a blank.
// False when no line does.
bool findPrmVersion(const std::string& text, const std::string& name, double& version);

// The outcome of comparing the two versions as the dialog shows them
// ("%0.3f"): 0 equal, 4 the file is newer (refused), or -1 older (ask).
enum PrmVersionCompare { PrmSameVersion = 0, PrmNewerFile = 4, PrmOlderFile = -1 };
PrmVersionCompare comparePrmVersions(double fileVersion, double firmwareVersion);
// Whether a load needs the I/O compatibility function afterwards: firmware
// 0.184 or newer, file older than 0.184.
bool prmNeedsIoCompat(double fileVersion, double firmwareVersion);
