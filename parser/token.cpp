// Token names and the operator tables.
#include "internal/core.h"
#include "internal/tokentables.h"

// Defines the array of token names and exports the operator lookups with C linkage, each passing
// straight to ovtok.
OV_SOURCE_FILE("parser\\token");

extern "C" {

const char *const _OvParser_TokenNames[] = {OV_TOKEN_NAMES};
// Stops the build when names and N_TOKENS disagree.
static_assert(sizeof(_OvParser_TokenNames) / sizeof(_OvParser_TokenNames[0]) == N_TOKENS + 1);

int OvToken_OneChar(int c) { return ovtok::one_char(c); }
int OvToken_TwoChars(int c1, int c2) { return ovtok::two_chars(c1, c2); }
int OvToken_ThreeChars(int c1, int c2, int c3) { return ovtok::three_chars(c1, c2, c3); }

}  // extern "C"
