// Case-insensitive comparison of C texts, byte by byte after C tolower.
#include <ctype.h>
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\ovstrcmp");

extern "C" {

int OvOS_mystrnicmp(const char *a, const char *b, Ov_ssize_t n)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    for (Ov_ssize_t i = 0; i < n; i++) {
        int c1 = tolower(p[i]), c2 = tolower(q[i]);
        if (c1 != c2)
            return c1 - c2;
        if (c1 == 0)
            return 0;  // both texts end here
    }
    return 0;
}

int OvOS_mystricmp(const char *a, const char *b)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    while (*p && tolower(*p) == tolower(*q)) {
        p++;
        q++;
    }
    return tolower(*p) - tolower(*q);
}

}  // extern "C"
