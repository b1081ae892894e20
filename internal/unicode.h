// Unicode helpers shared inside the library: the translation steps behind unicode.translate
// (shared with the charmap codec) and the number text of unicode digits.
#ifndef OV_INTERNAL_UNICODE_H
#define OV_INTERNAL_UNICODE_H

#include "Orvane.h"

extern "C" {
// The mapping's entry for unit c in *result: null for no entry, else None, an int below
// 0x10000 or a unicode (new reference). 0, or -1 with the exception set.
int _OvCharmap_TranslateLookup(Ov_UCS2 c, OvObject *mapping, OvObject **result);
// Grows the output unicode to at least requiredsize units (at least doubling) and moves the
// cursor *outp along. 0, or -1.
int _OvCharmap_TranslateMakeSpace(OvObject **outobj, Ov_UCS2 **outp, Ov_ssize_t requiredsize);
// Translates *curinp into the output; *res is the lookup's entry (None: undefined, nothing
// written). 0, or -1.
int _OvCharmap_TranslateOne(const Ov_UCS2 *startinp, const Ov_UCS2 *curinp, Ov_ssize_t insize,
                            OvObject *mapping, OvObject **outobj, Ov_UCS2 **outp, OvObject **res);
}

// The units as number text (OvUnicodeUCS2_EncodeDecimal, strict) in a new NUL-terminated
// C-heap block of length + 1 bytes, freed by the caller with OvMem_Free; null with the
// exception set.
char *_OvUnicode_DecimalText(Ov_UCS2 *s, Ov_ssize_t length);

#endif
