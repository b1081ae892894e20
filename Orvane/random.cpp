// The hash secret and the random source that seeds it, also behind urandom.
#include "internal/core.h"
#include "platform/ovrandom.h"

#include <cstdlib>
#include <cstring>

OV_SOURCE_FILE("Orvane\\random");

extern "C" {

// Zero (no salt) until start-up seeds it.
_Ov_HashSecret_t _Ov_HashSecret = {0, 0};

}  // extern "C"

namespace {

long long provider = 0;  // 0 while none is held
bool secret_initialized = false;

constexpr const char acquire_failed[] = "Failed to initialize Windows random API (CryptoGen)";
constexpr const char generate_failed[] =
    "Failed to initialized the randomized hash secret using CryptoGen)";

// Reads the seed as the C runtime's 32-bit strtoul with base 10 does: leading blanks and a
// sign are taken, a magnitude above 4294967295 overflows, a negative value wraps. False when
// the text is not wholly a number or overflows.
bool parse_seed(const char *text, uint32_t *out)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > 0xFFFFFFFFu)
            return false;
    }
    if (*p != '\0')
        return false;
    *out = negative ? (uint32_t)(0u - (uint32_t)value) : (uint32_t)value;
    return true;
}

void store_secret(const unsigned char bytes[8])
{
    uint32_t prefix = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                      (uint32_t)bytes[3] << 24;
    uint32_t suffix = (uint32_t)bytes[4] | (uint32_t)bytes[5] << 8 | (uint32_t)bytes[6] << 16 |
                      (uint32_t)bytes[7] << 24;
    _Ov_HashSecret.prefix = (Ov_long)prefix;
    _Ov_HashSecret.suffix = (Ov_long)suffix;
}

}  // namespace

extern "C" {

int _OvRandom_Win32Fill(unsigned char *buffer, Ov_ssize_t size, int raise)
{
    if (provider == 0 && !OvPlat_RandomAcquire(&provider)) {
        provider = 0;
        if (raise) {
            OvErr_SetFromWindowsErr(0);
            return -1;
        }
        Ov_FatalError(acquire_failed);
    }
    while (size > 0) {
        Ov_ssize_t chunk = size < 2147483647 ? size : 2147483647;
        if (!OvPlat_RandomGenerate(provider, buffer, (size_t)chunk)) {
            if (raise) {
                OvErr_SetFromWindowsErr(0);
                return -1;
            }
            Ov_FatalError(generate_failed);
        }
        buffer += chunk;
        size -= chunk;
    }
    return 0;
}

int _OvOS_URandom(void *buffer, Ov_ssize_t size)
{
    if (size < 0) {
        OvErr_SetString(OvExc_ValueError, "negative argument not allowed");
        return -1;
    }
    if (size == 0)
        return 0;
    return _OvRandom_Win32Fill((unsigned char *)buffer, size, 1);
}

void _OvRandom_Init(void)
{
    if (secret_initialized)
        return;
    secret_initialized = true;

    unsigned char secret[8] = {0};
    if (Ov_HashRandomizationFlag == 0) {
        store_secret(secret);
        return;
    }
    const char *env = Ov_IgnoreEnvironmentFlag ? nullptr : getenv("ORVANEHASHSEED");
    if (env != nullptr && env[0] != '\0' && strcmp(env, "random") != 0) {
        uint32_t seed;
        if (!parse_seed(env, &seed))
            Ov_FatalError("ORVANEHASHSEED must be \"random\" or an integer in range [0; "
                          "4294967295]");
        if (seed != 0) {
            // The C runtime's rand() generator started at the seed, one byte per step.
            uint32_t x = seed;
            for (unsigned char &b : secret) {
                x = x * 214013u + 2531011u;
                b = (unsigned char)((x >> 16) & 0xFF);
            }
        }
        store_secret(secret);
        return;
    }
    _OvRandom_Win32Fill(secret, (Ov_ssize_t)sizeof secret, 0);
    store_secret(secret);
}

void _OvRandom_Fini(void)
{
    if (provider != 0) {
        OvPlat_RandomRelease(provider);
        provider = 0;
    }
}

}  // extern "C"
