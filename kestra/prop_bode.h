#pragma once
// The filter property windows' Bode panel, built on the tuning subsystem's
// graph window and the scope subsystem's sample rate.
//
// GUI thread only.

// Registers the graph and the sample rate with the algorithm editor's
// property windows (idempotent).
void registerKestraPropBode();
