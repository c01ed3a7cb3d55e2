/*
 * Keeps the process's window classes in one table keyed by name, with a single mutex guarding both
 * registration and lookup.
 */
#include "platform/gui/window_class.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace plat {

namespace {

std::mutex classMutex;
std::unordered_map<std::string, std::pair<uint16_t, WindowClass>> classes;
uint16_t nextAtom = 0xC000;

} // namespace

uint16_t registerWindowClass(const WindowClass& wc) {
    std::lock_guard g(classMutex);
    if (wc.name.empty() || classes.count(wc.name) != 0) return 0;
    // Taken only after the checks, so a refused name uses up no atom: 0xC000 first, then 0xC001.
    uint16_t atom = nextAtom++;
    classes.emplace(wc.name, std::make_pair(atom, wc));
    return atom;
}

std::optional<WindowClass> findWindowClass(const std::string& name) {
    std::lock_guard g(classMutex);
    auto it = classes.find(name);
    if (it == classes.end()) return std::nullopt;
    // Copied before the lock is released, so the caller's class shares nothing with the table.
    return it->second.second;
}

} // namespace plat
