/* Functions the ctypes tests call: each argument weighs differently, so a value passed in
 * the wrong place or with the wrong width changes the result. */
#include <stdarg.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int ffi_sum8(int a, int b, int c, int d, int e, int f, int g, int h)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

EXPORT double ffi_scale(double x, int n, double y) { return x * n + y; }

EXPORT long long ffi_wide(long long a, unsigned int b) { return a * 2 + b; }

/* The sum of n ints given after n. */
EXPORT int ffi_varsum(int n, ...)
{
    va_list ap;
    int total = 0;
    va_start(ap, n);
    for (int i = 0; i < n; i++)
        total += va_arg(ap, int) * (i + 1);
    va_end(ap);
    return total;
}

EXPORT void *ffi_null(void) { return 0; }
