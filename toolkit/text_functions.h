#pragma once
// Small text, number and path routines behind value display and entry.
#include <string>

// Appends "/" to a non-empty path that ends in neither "/" nor "\".
void addBackslash(std::string& path);
