// The evaluation loop.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\ceval");

extern "C" {

int _Ov_CheckInterval = 100;
volatile int _Ov_Ticker = 100;

}  // extern "C"
