#pragma once
// The menu of the network's slaves that several tool windows offer.
#include "comm/comhand.h"
#include "platform/gui/menu.h"

// One item "%d  %s" per defined slave, command idBase + 1024 + slave, the
// given slave checked.
void fillSlaveMenu(plat::Menu& menu, COMHAND& driver, int idBase, int slave);
