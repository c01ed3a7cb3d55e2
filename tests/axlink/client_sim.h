#ifndef AXLINK_CLIENT_SIM_H
#define AXLINK_CLIENT_SIM_H

/* Starts simctl on a pseudo-terminal for the database DB and points the
 * library at it: the terminal becomes COM<comPort>, workDir the settings
 * directory (XNR_SAV) and DB the clients' database (AXL_CLIENT_DB). 0, or -1
 * when simctl did not start. */
int clientSimStart(const char* simctl, const char* db, const char* workDir, int comPort);
void clientSimStop(void);

#endif
