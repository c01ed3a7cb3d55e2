#pragma once
// The program's command line: "<start mode> <XNR directory> <XNR configuration file>".
//
// A program that starts KESTRA passes the directory with every blank written
// as "*" (so that it stays one word); the blanks come back here. The file name
// keeps its "*". The two texts count only when all three fields are present;
// the start mode counts whenever it was read.
#include <string>

struct KestraCommandLine {
    long startMode = 0; // 0: open the link and the local net; other: the remote relay
    bool haveTexts = false;
    std::string xnrDir, xnrFile;
};

// Parses `line` (the arguments only, without the program name). Never fails:
// what cannot be read keeps the defaults above.
KestraCommandLine parseKestraCommandLine(const std::string& line);
