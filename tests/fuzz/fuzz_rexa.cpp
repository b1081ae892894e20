// Regular expressions: compiled programs made from the input's bytes go through _rexa.compile
// and, when they pass its check, run over a subject with every pattern method; pattern text
// and replacement templates go through re. A match that runs too long is interrupted through
// the engine's signal check, which stands for a user's Ctrl-C.
//
// The first byte selects: bit 0x80 pattern text (else code words), bit 0x40 a unicode
// subject, bits 0x3F the group count (code words) or the flags (pattern text). The rest is
// split at 0xFE bytes: code or pattern, then subject, then (text only) a template.
// Code words: a byte below 200 is itself; 200-252 and the next byte make ((b - 200) << 8) | next;
// 0xFD and four bytes (least significant first) make any word; 0xFF is 0xFFFFFFFF.
#include <csignal>
#include <cstring>
#include <sys/time.h>

#include "fuzz.h"
#include "internal/signal.h"

namespace {

constexpr size_t max_code = 512;
constexpr size_t max_subject = 64;

void on_deadline(int) { _OvSignal_Trip(OvSIG_INT); }

// A CPU-time deadline for one input: the next signal check of the engine (or of the
// evaluation loop) then fails, and the input ends with that exception.
void arm(bool on)
{
    static bool installed = false;
    if (!installed) {
        _OvSignal_SetMainThread();
        struct sigaction action {};
        action.sa_handler = on_deadline;
        sigemptyset(&action.sa_mask);
        sigaction(SIGVTALRM, &action, nullptr);
        installed = true;
    }
    struct itimerval timer {};
    timer.it_value.tv_usec = on ? 300000 : 0;
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
    if (!on)
        _OvSignal_ClearTripped();
}

// The input's parts between 0xFE bytes.
struct Parts {
    const uint8_t *p[3] = {nullptr, nullptr, nullptr};
    size_t n[3] = {0, 0, 0};
    Parts(const uint8_t *d, size_t size)
    {
        int k = 0;
        p[0] = d;
        for (size_t i = 0; i < size; i++) {
            if (d[i] == 0xFE && k < 2) {
                k++;
                p[k] = d + i + 1;
                continue;
            }
            n[k]++;
        }
    }
};

OvObject *code_list(const uint8_t *d, size_t n)
{
    OvObject *list = OvList_New(0);
    for (size_t i = 0; list != nullptr && i < n && OvList_GET_SIZE(list) < (Ov_ssize_t)max_code; i++) {
        uint32_t word = d[i];
        if (d[i] == 0xFF) {
            word = 0xFFFFFFFFu;
        } else if (d[i] == 0xFD) {
            word = 0;
            for (int b = 0; b < 4 && i + 1 < n; b++)
                word |= (uint32_t)d[++i] << (8 * b);
        } else if (d[i] >= 200 && d[i] <= 252 && i + 1 < n) {
            word = ((uint32_t)(d[i] - 200) << 8) | d[i + 1];
            i++;
        }
        OvObject *item = OvLong_FromUnsignedLong(word);
        if (item == nullptr || OvList_Append(list, item) < 0)
            Ov_CLEAR(list);
        Ov_XDECREF(item);
    }
    return list;
}

OvObject *subject(const uint8_t *d, size_t n, bool unicode)
{
    if (n > max_subject)
        n = max_subject;
    if (!unicode)
        return OvString_FromStringAndSize((const char *)d, (Ov_ssize_t)n);
    Ov_UCS2 units[max_subject / 2 + 1];
    size_t count = n / 2;
    for (size_t i = 0; i < count; i++)
        units[i] = (Ov_UCS2)(d[2 * i] | d[2 * i + 1] << 8);
    return OvUnicodeUCS2_FromUnicode(units, (Ov_ssize_t)count);
}

void call(OvObject *pattern, const char *method, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    OvObject *f = OvObject_GetAttrString(pattern, method);
    OvObject *a = f != nullptr ? Ov_VaBuildValue(format, args) : nullptr;
    va_end(args);
    OvObject *r = a != nullptr ? OvObject_CallObject(f, a) : nullptr;
    // Look at what a match holds.
    if (r != nullptr && strcmp(Ov_TYPE(r)->tp_name, "_rexa.REXA_Match") == 0) {
        fuzz::done(OvObject_CallMethod(r, "groups", nullptr));
        fuzz::done(OvObject_GetAttrString(r, "regs"));
        fuzz::done(OvObject_GetAttrString(r, "lastgroup"));
        fuzz::done(OvObject_CallMethod(r, "groupdict", nullptr));
    }
    Ov_XDECREF(a);
    Ov_XDECREF(f);
    fuzz::done(r);
}

// Every method of a compiled pattern over the subject.
void exercise(OvObject *pattern, OvObject *text, unsigned selector)
{
    Ov_ssize_t pos = selector & 3, endpos = (selector & 4) ? 5 : 1000;
    call(pattern, "match", "(Onn)", text, pos, endpos);
    call(pattern, "search", "(Onn)", text, pos, endpos);
    call(pattern, "findall", "(O)", text);
    call(pattern, "split", "(On)", text, (Ov_ssize_t)(selector & 3));
    call(pattern, "sub", "(sO)", "-", text);
    call(pattern, "subn", "(sOn)", "", text, (Ov_ssize_t)2);
    OvObject *scanner = OvObject_CallMethod(pattern, "scanner", "(O)", text);
    for (int i = 0; scanner != nullptr && i < 80; i++) {
        OvObject *m = OvObject_CallMethod(scanner, i & 1 ? "match" : "search", nullptr);
        bool more = m != nullptr && m != Ov_None;
        fuzz::done(m);
        if (!more)
            break;
    }
    fuzz::done(scanner);
}

OvObject *re_module()
{
    static OvObject *re = nullptr;
    if (re == nullptr)
        re = OvImport_ImportModule("re");
    return re;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    Parts parts((const uint8_t *)in.data, in.size);
    bool unicode = (in.selector & 0x40) != 0;
    OvObject *text = subject(parts.p[1], parts.n[1], unicode);
    if (text == nullptr) {
        fuzz::done(nullptr);
        return 0;
    }
    arm(true);
    if (in.selector & 0x80) {
        OvObject *re = re_module();
        OvObject *pattern = unicode ? OvUnicodeUCS2_DecodeLatin1((const char *)parts.p[0], (Ov_ssize_t)parts.n[0], nullptr)
                                    : OvString_FromStringAndSize((const char *)parts.p[0], (Ov_ssize_t)parts.n[0]);
        int flags = (in.selector & 0x3F) << 1;  // I L M S U X
        OvObject *compiled = re != nullptr && pattern != nullptr
                                 ? OvObject_CallMethod(re, "compile", "(Oi)", pattern, flags)
                                 : nullptr;
        if (compiled != nullptr) {
            exercise(compiled, text, in.selector);
            OvObject *templ = OvString_FromStringAndSize((const char *)parts.p[2], (Ov_ssize_t)parts.n[2]);
            if (templ != nullptr) {
                fuzz::done(OvObject_CallMethod(compiled, "sub", "(OO)", templ, text));
                OvObject *m = OvObject_CallMethod(compiled, "search", "(O)", text);
                if (m != nullptr && m != Ov_None)
                    fuzz::done(OvObject_CallMethod(m, "expand", "(O)", templ));
                fuzz::done(m);
            }
            fuzz::done(templ);
        }
        fuzz::done(compiled);
        Ov_XDECREF(pattern);
        OvErr_Clear();
    } else {
        static OvObject *compile = nullptr;
        if (compile == nullptr) {
            OvObject *mod = OvImport_ImportModule("_rexa");
            compile = mod != nullptr ? OvObject_GetAttrString(mod, "compile") : nullptr;
            Ov_XDECREF(mod);
        }
        OvObject *code = code_list(parts.p[0], parts.n[0]);
        OvObject *compiled = code != nullptr && compile != nullptr
                                 ? OvObject_CallFunction(compile, "(siOn)", "", in.selector & 0x20 ? 0x20 : 0,
                                                         code, (Ov_ssize_t)(in.selector & 0x1F))
                                 : nullptr;
        if (compiled != nullptr)
            exercise(compiled, text, in.selector);
        fuzz::done(compiled);
        Ov_XDECREF(code);
        OvErr_Clear();
    }
    arm(false);
    Ov_DECREF(text);
    OvErr_Clear();
    return 0;
}
