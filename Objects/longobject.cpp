// Long integers.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\longobject");

extern "C" {

// Digit value of each byte for bases up to 36; 37 for bytes that are no digit.
#define D37 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37, 37
int _OvLong_DigitValue[256] = {
    D37, D37,
    D37,
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  37, 37, 37, 37, 37, 37,
    37, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 37, 37, 37, 37, 37,
    37, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 37, 37, 37, 37, 37,
    D37, D37, D37, D37, D37, D37, D37, D37,
};
#undef D37

}  // extern "C"
