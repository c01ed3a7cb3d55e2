// variable list of the demo servo
#define SAMPRATE 16000
