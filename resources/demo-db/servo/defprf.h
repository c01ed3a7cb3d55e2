// axis offsets of the controller program
#define IOFFS 64
