// Dates and times made from fuzzed pickled states, which the constructors take without
// checking their fields: the selector picks date, time or datetime and whether the value
// gets a tzinfo; the input holds the state bytes, three fields of a timedelta and a strftime
// format. Every method and operator then runs on the value.
#include "fuzz.h"

#include <cstring>

namespace {

OvObject *setup_dict;  // the names the set-up code below defines

// Imports datetime on the first call and keeps it, with the set-up dict, for the life of the
// process. A failed import leaves m null, so the next input tries again. The result belongs to the
// static, so callers must not release it.
OvObject *module()
{
    static OvObject *m = nullptr;
    if (m == nullptr) {
        m = OvImport_ImportModule("datetime");
        if (m == nullptr)
            return nullptr;
        // A tzinfo whose offset is a module-level setting, so that inputs can choose it.
        OvObject *d = OvDict_New();
        OvDict_SetItemString(d, "__builtins__", OvEval_GetBuiltins());
        OvObject *r = OvRun_String(
            "import datetime\n"
            "offset = [0]\n"
            "class Zone(datetime.tzinfo):\n"
            "    def utcoffset(self, dt): return datetime.timedelta(minutes=offset[0])\n"
            "    def dst(self, dt): return datetime.timedelta(minutes=offset[0] // 2)\n"
            "    def tzname(self, dt): return '%Z%'\n"
            "zone = Zone()\n",
            Ov_file_input, d, d);
        Ov_XDECREF(r);
        // An error in the set-up code is dropped here. The dict is kept all the same, and names
        // missing from it show up later as null from setup(), which run checks for.
        OvErr_Clear();
        setup_dict = d;
    }
    return m;
}

// Gives a new reference, or null if the name or the whole dict is missing, so run can release what
// it gets without touching the dict's own reference. module() has to run first, as it fills
// setup_dict.
OvObject *setup(const char *name)
{
    OvObject *r = setup_dict != nullptr ? OvDict_GetItemString(setup_dict, name) : nullptr;
    Ov_XINCREF(r);
    return r;
}

// Copies four bytes in the host's byte order, because p may sit at an odd offset in the input. The
// caller must make sure that they are there.
int read_int(const char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return (int)v;
}

// Calls a method by name and drops the result. A format has to build a tuple, hence "(O)" with its
// parentheses, since the built object is passed on as the argument list; no format means no
// arguments.
void call(OvObject *value, const char *method, const char *format = nullptr, ...)
{
    OvObject *m = OvObject_GetAttrString(value, method);
    if (m == nullptr) {
        fuzz::done(nullptr);
        return;
    }
    OvObject *args = nullptr;
    if (format != nullptr) {
        va_list va;
        va_start(va, format);
        args = Ov_VaBuildValue(format, va);
        va_end(va);
    } else {
        args = OvTuple_New(0);
    }
    OvObject *r = args != nullptr ? OvObject_Call(m, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(m);
    if (r != nullptr) {
        // Text forms of whatever came back, and its hash.
        Ov_XDECREF(OvObject_Repr(r));
        OvErr_Clear();
        OvObject_Hash(r);
    }
    fuzz::done(r);
}

void run(const fuzz::Input &in)
{
    static const Ov_ssize_t sizes[3] = {4, 6, 10};
    static const char *types[3] = {"date", "time", "datetime"};
    // Kind and awareness share the selector's low bits: 2 gives a naive datetime, 5 an aware one
    // (5 % 3 is 2 and bit 2 is set), and 6 a date, for which the bit is ignored.
    int kind = (int)(in.selector % 3);
    Ov_ssize_t n = sizes[kind];
    // The input is laid out as n state bytes, 2 for the offset, 12 for three ints, then the
    // format. A date thus needs at least 18 bytes and a datetime 24; the reads below rely on this
    // check.
    if (module() == nullptr || in.size < (size_t)n + 14)
        return;
    OvObject *offsets = setup("offset");
    OvObject *zone = setup("zone");
    // Set before the value is made, because Zone reads offset[0] at each call and the list
    // outlives the input. Bytes DB 05 give 1499, which is past a day; DC 05 give 1500, which wraps
    // to 0.
    if (offsets != nullptr) {
        // -1439 .. 1439 minutes, or beyond so that the range check refuses it now and then.
        int minutes = (int16_t)((uint8_t)in.data[n] | ((uint8_t)in.data[n + 1] << 8)) % 1500;
        OvObject *v = OvInt_FromLong(minutes);
        if (v != nullptr)
            OvSequence_SetItem(offsets, 0, v);
        Ov_XDECREF(v);
    }
    OvObject *type = OvObject_GetAttrString(module(), types[kind]);
    OvObject *state = OvString_FromStringAndSize(in.data, n);
    OvObject *value = nullptr;
    if (type != nullptr && state != nullptr) {
        bool aware = (in.selector & 4) && kind != 0 && zone != nullptr;
        value = aware ? OvObject_CallFunctionObjArgs(type, state, zone, nullptr)
                      : OvObject_CallFunctionObjArgs(type, state, nullptr);
    }
    // A refused state leaves value null, and its exception must not be pending during the calls
    // that follow. The timedelta part still runs.
    OvErr_Clear();
    OvObject *delta_type = OvObject_GetAttrString(module(), "timedelta");
    const char *p = in.data + n + 2;
    // The remainder keeps days within timedelta's limit of 999999999 either way. Seconds and
    // microseconds take the full int range, so their carry can still push the days over the limit
    // and leave delta null.
    OvObject *delta = delta_type != nullptr
                          ? OvObject_CallFunction(delta_type, "iii", read_int(p) % 1000000000,
                                                  read_int(p + 4), read_int(p + 8))
                          : nullptr;
    OvErr_Clear();
    // The format is whatever remains, and is empty when the input has exactly n + 14 bytes.
    OvObject *format = OvString_FromStringAndSize(in.data + n + 14, (Ov_ssize_t)(in.size - n - 14));
    if (value != nullptr) {
        Ov_XDECREF(OvObject_Repr(value));
        Ov_XDECREF(OvObject_Str(value));
        OvObject_Hash(value);
        OvObject_IsTrue(value);
        fuzz::done(nullptr);
        // One list serves all three types, though a date has no timetz and a time no ctime; call()
        // copes with a failed lookup.
        const char *methods[] = {"ctime", "isoformat", "isocalendar", "timetuple", "utctimetuple",
                                 "toordinal", "weekday", "isoweekday", "date", "time", "timetz",
                                 "utcoffset", "dst", "tzname", "replace", "__reduce__"};
        for (const char *m : methods)
            call(value, m);
        if (format != nullptr) {
            call(value, "strftime", "(O)", format);
            call(value, "__format__", "(O)", format);
        }
        if (zone != nullptr) {
            call(value, "astimezone", "(O)", zone);
            call(zone, "fromutc", "(O)", value);
        }
        // Comparing the value with itself takes the equal case, and with the type's min mostly the
        // ordered one. type needs no check, as value is only made when type is there.
        for (int op = Ov_LT; op <= Ov_GE; op++) {
            fuzz::done(OvObject_RichCompare(value, value, op));
            OvObject *min = OvObject_GetAttrString(type, "min");
            if (min != nullptr)
                fuzz::done(OvObject_RichCompare(value, min, op));
            Ov_XDECREF(min);
        }
        // A time has no arithmetic, so for that kind these give errors rather than values. Both
        // operand orders of the addition are tried.
        if (delta != nullptr) {
            fuzz::done(OvNumber_Add(value, delta));
            fuzz::done(OvNumber_Subtract(value, delta));
            fuzz::done(OvNumber_Add(delta, value));
        }
        OvObject *max = OvObject_GetAttrString(type, "max");
        if (max != nullptr) {
            fuzz::done(OvNumber_Subtract(value, max));
            fuzz::done(OvNumber_Subtract(max, value));
        }
        Ov_XDECREF(max);
        fuzz::done(OvNumber_Subtract(value, value));
    }
    // Kept outside the value's block, so a delta is exercised even when the state bytes were
    // refused.
    if (delta != nullptr) {
        Ov_XDECREF(OvObject_Repr(delta));
        Ov_XDECREF(OvObject_Str(delta));
        fuzz::done(OvNumber_Negative(delta));
        fuzz::done(OvNumber_Multiply(delta, delta));
        // The whole selector serves as a signed factor from -128 to 127: 0xFF gives -1, and 0
        // makes the floor division a division by zero.
        OvObject *k = OvInt_FromLong((Ov_long)(int8_t)in.selector);
        if (k != nullptr) {
            fuzz::done(OvNumber_Multiply(delta, k));
            fuzz::done(OvNumber_FloorDivide(delta, k));
        }
        Ov_XDECREF(k);
        call(delta, "total_seconds");
    }
    Ov_XDECREF(format);
    Ov_XDECREF(delta);
    Ov_XDECREF(delta_type);
    Ov_XDECREF(value);
    Ov_XDECREF(state);
    Ov_XDECREF(type);
    Ov_XDECREF(zone);
    Ov_XDECREF(offsets);
    fuzz::done(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(fuzz::Input(data, size));
    return 0;
}
