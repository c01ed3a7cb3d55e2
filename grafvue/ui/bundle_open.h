#pragma once
// A graph bundle the user opens (File "Open", or the command line) is
// unpacked into the working directory within the size limit of the settings;
// one that would write more than a few hundred MB only after the user said
// yes, since a bundle of a few bytes may claim gigabytes.
#include <string>

// 0 when unpacked; -1 after a box, or when the user answered no. A limit
// setting that is not a size is logged and its note (which limit is used
// instead) put into `note` for the status bar; else `note` is cleared.
int openUserBundle(const std::string& bundlePath, const std::string& dir, std::string& note);
