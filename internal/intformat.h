// Decimal text of machine ints, shared by int's repr and the % formatting of strings.
#ifndef OV_INTERNAL_INTFORMAT_H
#define OV_INTERNAL_INTFORMAT_H

#include "Orvane.h"

// Unsigned magnitude of a value; right for the most negative one as well.
inline Ov_ulong _OvInt_Magnitude(Ov_long v) { return v < 0 ? 0u - (Ov_ulong)v : (Ov_ulong)v; }

// Decimal text of v written backwards ending at `end` (at most 11 characters); returns its
// first character.
inline char *_OvInt_FormatDecimal(Ov_long v, char *end)
{
    char *p = end;
    Ov_ulong n = _OvInt_Magnitude(v);
    do {
        *--p = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (v < 0)
        *--p = '-';
    return p;
}

#endif
