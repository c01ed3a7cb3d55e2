/* The simulated controller network of the C clients: simctl on a
 * pseudo-terminal, paced at the port's wire speed as a serial controller
 * answers. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/axlink/client_sim.h"

static pid_t simPid = -1;

/* simctl prints its terminal's path as its first line. */
static int readPtyPath(int fd, char* path, size_t size) {
    size_t n = 0;
    char c;
    while (n + 1 < size && read(fd, &c, 1) == 1 && c != '\n')
        path[n++] = c;
    path[n] = 0;
    return n > 0 ? 0 : -1;
}

static int spawnSimctl(const char* simctl, const char* db, char* ptyPath, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    /* Paced: the automatic load waits seconds for a boot mode this slave never
     * reaches, and an unpaced link would be scanned flat out all that time. */
    char* argv[] = {(char*)simctl, "--db", (char*)db, "--pty", "--pace", NULL};
    const pid_t parent = getpid();
    simPid = fork();
    if (simPid == 0) {
        /* The simulator ends with the client, also when the client crashes:
         * a test runner would otherwise wait for its inherited output. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(simctl, argv);
        _exit(127);
    }
    close(fds[1]);
    const int got = simPid > 0 ? readPtyPath(fds[0], ptyPath, size) : -1;
    close(fds[0]);
    return got;
}

int clientSimStart(const char* simctl, const char* db, const char* workDir, int comPort) {
    char pty[512];
    if (spawnSimctl(simctl, db, pty, sizeof pty) != 0) {
        clientSimStop();
        return -1;
    }
    char name[16];
    snprintf(name, sizeof name, "COM%d", comPort);
    setenv(name, pty, 1);
    setenv("XNR_SAV", workDir, 1);
    setenv("AXL_CLIENT_DB", db, 1);
    return 0;
}

void clientSimStop(void) {
    if (simPid <= 0) return;
    kill(simPid, SIGTERM);
    int status;
    waitpid(simPid, &status, 0);
    simPid = -1;
}
