// The string hash, shared by every text type (8-bit str and buffer, 16-bit unicode) so that
// equal texts hash alike whatever their unit width.
#ifndef OV_INTERNAL_STRHASH_H
#define OV_INTERNAL_STRHASH_H

#include "Orvane.h"

// The hash of n units. Never -1 (reserved for "not computed" and for errors); 0 for the empty
// text whatever the secret. The first n mod 4 units go one by one, the rest four at a time.
template <typename Unit>
static inline Ov_long _Ov_HashUnits(const Unit *p, Ov_ssize_t n)
{
    if (n == 0)
        return 0;
    uint32_t x = (uint32_t)_Ov_HashSecret.prefix ^ ((uint32_t)p[0] << 7);
    const Unit *q = p;
    switch (n & 3) {
    case 3:
        x = (x * 1000003u) ^ (uint32_t)*q++;
        [[fallthrough]];
    case 2:
        x = (x * 1000003u) ^ (uint32_t)*q++;
        [[fallthrough]];
    case 1:
        x = (x * 1000003u) ^ (uint32_t)*q++;
        break;
    default:
        break;
    }
    for (const Unit *end = p + n; q != end; q += 4) {
        x = (x * 1000003u) ^ (uint32_t)q[0];
        x = (x * 1000003u) ^ (uint32_t)q[1];
        x = (x * 1000003u) ^ (uint32_t)q[2];
        x = (x * 1000003u) ^ (uint32_t)q[3];
    }
    x ^= (uint32_t)n ^ (uint32_t)_Ov_HashSecret.suffix;
    if (x == 0xFFFFFFFFu)
        x = 0xFFFFFFFEu;
    return (Ov_long)x;
}

// The hash of a str's bytes, computed on first use and kept in the object.
static inline Ov_long _OvString_Hash(OvObject *op)
{
    OvStringObject *s = (OvStringObject *)op;
    if (s->ob_hash == -1)
        s->ob_hash = _Ov_HashUnits((const unsigned char *)s->ob_bytes, s->ob_size);
    return s->ob_hash;
}

#endif
