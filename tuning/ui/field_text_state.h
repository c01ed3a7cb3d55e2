#pragma once
// The entry fields' texts at the end of a tuning window's settings file, 120
// bytes each in field order: each is checked as tuning/core/tuning_settings.h
// says before its field takes it. GUI thread.
#include <string>

#include "platform/sys/raw_file.h"

class baseWnd;

// Reads the records that are there whole, at most one per field; a field
// whose record is not a text it could have written keeps its text, and
// "field text" of `path` is reported.
void readCheckedFieldTexts(baseWnd& window, plat::RawFile& f, const std::string& path);
