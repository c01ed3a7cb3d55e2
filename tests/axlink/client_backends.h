#ifndef AXLINK_CLIENT_BACKENDS_H
#define AXLINK_CLIENT_BACKENDS_H
#include "axlink/axlink.h"

/* The back ends' checks on an open network; the number of failures. */
int backendChecks(int gui, AXLHANDLE h);

#endif
