#include "toolkit/text_functions.h"

void addBackslash(std::string& path) {
    if (path.empty()) return;
    char last = path.back();
    if (last != '/' && last != '\\') path += '/';
}
