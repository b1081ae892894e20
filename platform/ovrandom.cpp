// The random provider over the host's kernel random source.
#include "platform/ovrandom.h"
#include "platform/errnomap.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The code the provider reports when it fails (NTE_FAIL).
constexpr Ov_ulong provider_failure = 0x80090020u;

}  // namespace

bool OvPlat_RandomAcquire(long long *handle)
{
    int fd;
    do {
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        OvPlat_SetLastError(provider_failure);
        return false;
    }
    // Stored one above the descriptor so that 0 means "no provider".
    *handle = (long long)fd + 1;
    return true;
}

bool OvPlat_RandomGenerate(long long handle, unsigned char *buf, size_t size)
{
    int fd = (int)(handle - 1);
    while (size > 0) {
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            OvPlat_SetLastError(provider_failure);
            return false;
        }
        buf += n;
        size -= (size_t)n;
    }
    return true;
}

void OvPlat_RandomRelease(long long handle)
{
    if (handle != 0)
        close((int)(handle - 1));
}
