// Console keys over the terminal of standard input, in raw mode for the length of each call.
#include "platform/ovconsole.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The pushed-back key; -1 when the slot is empty.
std::atomic<int> pushed{-1};

// Raw mode on standard input while it lives; ok is false without a terminal.
struct RawTerminal {
    // The settings to restore; filled only when tcgetattr succeeded.
    struct termios saved;
    bool ok;
    explicit RawTerminal(int min_bytes)
    {
        ok = isatty(0) && tcgetattr(0, &saved) == 0;
        if (!ok)
            return;
        struct termios raw = saved;
        // Keys arrive as typed: no echo, no line editing, Ctrl-C and Enter as their codes.
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
        // Without ICRNL, Enter arrives as 13 rather than 10; without IXON, Ctrl-S and Ctrl-Q
        // arrive as keys instead of stopping and resuming output.
        raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
        // With 1, read blocks until a key comes; with 0, it would return at once.
        raw.c_cc[VMIN] = (cc_t)min_bytes;
        raw.c_cc[VTIME] = 0;
        // If the switch fails, ok turns false and the destructor restores nothing.
        ok = tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (ok)
            tcsetattr(0, TCSANOW, &saved);
    }
};

// One byte from the terminal, or -1.
int read_byte()
{
    // Unsigned, so byte 0xFF is returned as 255 and stays distinct from -1.
    unsigned char c;
    ssize_t n = read(0, &c, 1);
    return n == 1 ? c : -1;
}

int output_fd()
{
    if (isatty(1))
        return 1;
    if (isatty(2))
        return 2;
    return -1;
}

// Goes on after partial writes and retries those a signal interrupted.
bool write_all(const unsigned char *p, size_t n)
{
    int fd = output_fd();
    if (fd < 0)
        return false;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The low half of a key beyond the first plane, given by the next wide read.
int pending_low = -1;

int read_wide()
{
    if (pending_low >= 0) {
        int u = pending_low;
        pending_low = -1;
        return u;
    }
    // Held for the whole sequence, so the continuation bytes are read in the same raw mode as the
    // lead byte.
    RawTerminal raw(1);
    if (!raw.ok)
        return OvPlat_CONSOLE_WEOF;
    int b = read_byte();
    if (b < 0)
        return OvPlat_CONSOLE_WEOF;
    if (b < 0x80)
        return b;
    // Count of continuation bytes: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3, and a stray 0x80 to
    // 0xBF gives -1. Bytes from 0xF8 up would count as 2, hence the separate test below.
    int more = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (more < 0 || b >= 0xF8)
        return 0xFFFD;
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes.
    unsigned cp = (unsigned)b & (0x3Fu >> more);
    for (int i = 0; i < more; i++) {
        int c = read_byte();
        if (c < 0 || (c & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | ((unsigned)c & 0x3F);
    }
    if (cp > 0x10FFFF)
        return 0xFFFD;
    if (cp > 0xFFFF) {
        // U+1F600 becomes 0xF600, giving 0xD83D now and 0xDE00 for the next call.
        cp -= 0x10000;
        pending_low = 0xDC00 + (int)(cp & 0x3FF);
        return 0xD800 + (int)(cp >> 10);
    }
    return (int)cp;
}

// Also false for both end-of-input values, -1 and 0xFFFF, so a failed read is not echoed.
bool printable(int c) { return c >= 0x20 && c != 0x7F && c != 0xFFFF; }

}  // namespace

int OvPlat_KbHit(void)
{
    if (pushed.load() >= 0)
        return 1;
    // In line mode poll would report input only after Enter; raw mode makes a single key visible.
    // The key is not consumed.
    RawTerminal raw(0);
    if (!raw.ok)
        return 0;
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int OvPlat_GetCh(void)
{
    // The exchange takes the key and empties the slot in one step. The wide reads share this slot,
    // so a wide key pushed back gives only its low byte here.
    int c = pushed.exchange(-1);
    if (c >= 0)
        return c & 0xFF;
    RawTerminal raw(1);
    if (!raw.ok)
        return OvPlat_CONSOLE_EOF;
    return read_byte();
}

int OvPlat_GetChE(void)
{
    int c = OvPlat_GetCh();
    if (printable(c))
        OvPlat_PutCh(c);
    return c;
}

int OvPlat_GetWCh(void)
{
    int c = pushed.exchange(-1);
    if (c >= 0)
        return c & 0xFFFF;
    return read_wide();
}

int OvPlat_GetWChE(void)
{
    int c = OvPlat_GetWCh();
    if (printable(c))
        OvPlat_PutWCh(c);
    return c;
}

int OvPlat_PutCh(int c)
{
    unsigned char b = (unsigned char)c;
    return write_all(&b, 1) ? b : OvPlat_CONSOLE_EOF;
}

// 0x20AC, for example, is written as E2 82 AC.
int OvPlat_PutWCh(int unit)
{
    unsigned u = (unsigned)unit & 0xFFFF;
    unsigned char buf[3];
    size_t n;
    if (u < 0x80) {
        buf[0] = (unsigned char)u;
        n = 1;
    } else if (u < 0x800) {
        buf[0] = (unsigned char)(0xC0 | (u >> 6));
        buf[1] = (unsigned char)(0x80 | (u & 0x3F));
        n = 2;
    } else {
        buf[0] = (unsigned char)(0xE0 | (u >> 12));
        buf[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
        buf[2] = (unsigned char)(0x80 | (u & 0x3F));
        n = 3;
    }
    return write_all(buf, n) ? (int)u : OvPlat_CONSOLE_WEOF;
}

int OvPlat_UngetCh(int c)
{
    if (c == OvPlat_CONSOLE_EOF)
        return OvPlat_CONSOLE_EOF;
    int empty = -1;
    // Stores only if the slot still holds -1. The mask keeps the stored key non-negative, so it
    // cannot look like an empty slot.
    return pushed.compare_exchange_strong(empty, c & 0xFFFF) ? c : OvPlat_CONSOLE_EOF;
}
