/* A client of the installed libaxlink: over the serial line COM7 it sets a
 * variable of slave 0 and reads it back.  client DBDIR */
#include <axlink.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    AXLHANDLE h = openXNR("", argv[1]);
    double value = 0;
    int rc = h == NULL ? -1 : setComPar(7, 8, 1, 0x120, 0x160, 7, 1, 0, 1500, 20, 2, h);
    if (rc == 0) rc = openPort(h);
    if (rc == 0) rc = SetVarN("acc", 42, 0, h);
    if (rc == 0) rc = GetVarN("acc", &value, 0, h);
    printf("%s: result %d, acc %g\n", ver(0), rc, value);
    deleteXNR(h, 0);
    return rc == 0 && value == 42 ? 0 : 1;
}
