/*
 * Rebuilds a menu from the driver's slaves, leaving out numbers for which slaveName() fails; the
 * command id carries the slave number, so slave 3 with base 0 gets 1027.
 */
#include "comm/ui/slave_menu.h"

#include <cstdio>
#include <string>

void fillSlaveMenu(plat::Menu& menu, COMHAND& driver, int idBase, int slave) {
    menu.removeAll();
    for (int s = 0; s < ComSlaveCount; ++s) {
        std::string name;
        if (!driver.slaveName(s, name)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%d  %s", s, name.c_str());
        const auto id = static_cast<unsigned>(idBase + 1024 + s);
        menu.appendItem(id, text);
        if (s == slave) menu.checkItem(id, true);
    }
}
