// The audioop module: operations on sound fragments, byte strings of signed little-endian
// samples of 1, 2 or 4 bytes, interleaved frame by frame.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "internal/core.h"
#include "internal/modinit.h"

// Works on sound held in byte strings: a handler parses its arguments, checks width and length,
// reads samples through get_sample or a scaled variant, and either returns a number or fills a new
// string from new_fragment. The low-level helpers do not check the width themselves, so check_size
// or check_parameters has to run first. Gain and mixing clip to the range of the width, while bias
// wraps around. The ADPCM and rate converters keep nothing between calls: they return their state
// with the output, and the caller passes it back to continue a stream.
OV_SOURCE_FILE("Modules\\audioopmodule");

namespace {

// Null until initaudioop creates the exception, which it does before any handler can be called
// from a script through a finished import.
OvObject *AudioopError;

// These three tables are indexed by sample width in bytes; entries 0 and 3 are fillers for widths
// that check_size rejects.
const int32_t maxvals[] = {0, 0x7F, 0x7FFF, 0, 0x7FFFFFFF};
const int32_t minvals[] = {0, -0x80, -0x8000, 0, INT32_MIN};
const uint32_t masks[] = {0, 0xFFu, 0xFFFFu, 0, 0xFFFFFFFFu};

// ---- sample access ---------------------------------------------------------------------------

// The sample at byte offset i, sign-extended.
inline int32_t get_sample(const unsigned char *cp, int size, Ov_ssize_t i)
{
    switch (size) {
    case 1:
        return (signed char)cp[i];
    case 2: {
        int16_t v;
        // memcpy is used because a sample may start at an address that is not aligned for its
        // type. The bytes are taken in host order, which matches the little-endian format on a
        // little-endian machine.
        memcpy(&v, cp + i, 2);
        return v;
    }
    // Width 4 lands here, and so would any unchecked width, which would then read four bytes.
    default: {
        int32_t v;
        memcpy(&v, cp + i, 4);
        return v;
    }
    }
}

// Stores the low bytes of val at byte offset i.
inline void set_sample(unsigned char *cp, int size, Ov_ssize_t i, int32_t val)
{
    switch (size) {
    case 1:
        cp[i] = (unsigned char)val;
        break;
    case 2: {
        int16_t v = (int16_t)val;
        memcpy(cp + i, &v, 2);
        break;
    }
    default:
        memcpy(cp + i, &val, 4);
        break;
    }
}

// The sample moved into the top of 32 bits, and back by an arithmetic shift.
inline int32_t get_sample32(const unsigned char *cp, int size, Ov_ssize_t i)
{
    int32_t v = get_sample(cp, size, i);
    if (size == 4)
        return v;
    // The shift is done unsigned because left-shifting a negative value was undefined in older
    // C++. The 1-byte sample 0x80 (-128) becomes 0x80000000, the most negative 32-bit value, so
    // full scale is the same for each width.
    return (int32_t)((uint32_t)v << (size == 1 ? 24 : 16));
}

inline void set_sample32(unsigned char *cp, int size, Ov_ssize_t i, int32_t val)
{
    // Narrowing drops the low bits, which rounds toward minus infinity: 0x12345678 stored at width
    // 2 becomes 0x1234.
    set_sample(cp, size, i, size == 4 ? val : val >> (size == 1 ? 24 : 16));
}

// The 16-bit view the G.711 and ADPCM coders work in.
inline int get_sample16(const unsigned char *cp, int size, Ov_ssize_t i)
{
    // Width 1 is scaled up by 256 and width 4 loses its low 16 bits, so the coders see one range,
    // -32768 to 32767, whatever the width.
    int32_t v = get_sample(cp, size, i);
    switch (size) {
    case 1:
        return (int)((uint32_t)v << 8) ;
    case 2:
        return v;
    default:
        return v >> 16;
    }
}

// The inverse scaling of get_sample16. At width 4 the low 16 bits come out zero, and at width 1
// the low 8 bits of val are lost.
inline void set_sample16(unsigned char *cp, int size, Ov_ssize_t i, int val)
{
    switch (size) {
    case 1:
        set_sample(cp, size, i, val >> 8);
        break;
    case 2:
        set_sample(cp, size, i, val);
        break;
    default:
        set_sample(cp, size, i, (int32_t)((uint32_t)val << 16));
        break;
    }
}

// A double made a sample of the width: the maximum above it, the minimum below minimum + 1,
// else its floor; a NaN gives INT32_MIN, truncated to the width when stored.
inline int32_t saturate(double v, int size)
{
    // Both limits are exact in a double, even at width 4, so the comparisons are exact. At width
    // 1, 130.7 becomes 127, -127.5 becomes -128, and -3.2 is floored to -4.
    double maxv = maxvals[size], minv = minvals[size];
    if (v > maxv)
        v = maxv;
    else if (v < minv + 1)
        v = minv;
    else
        v = floor(v);
    // A NaN fails both comparisons above and passes through floor unchanged, so it has to be
    // caught before the integer cast, whose result would be undefined.
    if (std::isnan(v))
        return INT32_MIN;
    return (int32_t)(int64_t)v;
}

// An unsigned 32-bit result: an int, or a long above the int range.
OvObject *unsigned_result(uint32_t v)
{
    if (v <= 0x7FFFFFFFu)
        return OvInt_FromLong((Ov_long)v);
    return OvLong_FromUnsignedLong(v);
}

// Allocates a string of n bytes with its contents not yet set; the caller must fill all of them
// before returning it. data is written only on success.
OvObject *new_fragment(Ov_ssize_t n, unsigned char **data)
{
    OvObject *rv = OvString_FromStringAndSize(nullptr, n);
    if (rv != nullptr)
        *data = (unsigned char *)OvString_AS_STRING(rv);
    return rv;
}

// Returns null so that a handler can raise the error and leave in one statement.
OvObject *no_memory()
{
    OvErr_SetString(OvExc_MemoryError, "not enough memory for output buffer");
    return nullptr;
}

bool check_size(int size)
{
    if (size != 1 && size != 2 && size != 4) {
        OvErr_SetString(AudioopError, "Size should be 1, 2 or 4");
        return false;
    }
    return true;
}

bool check_parameters(int len, int size)
{
    // The width check comes first because a width of 0 would divide by zero in the remainder
    // below.
    if (!check_size(size))
        return false;
    if (len % size != 0) {
        OvErr_SetString(AudioopError, "not a whole number of frames");
        return false;
    }
    return true;
}

// A (fragment, width) argument tuple whose fragment holds whole samples.
bool parse_frames(OvObject *args, const char *format, const unsigned char **cp, int *len,
                  int *size)
{
    // The && matters: len and size have values only once parsing has succeeded.
    return OvArg_ParseTuple(args, format, cp, len, size) && check_parameters(*len, *size);
}

// ---- statistics ------------------------------------------------------------------------------

OvObject *audioop_max(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:max", &cp, &len, &size))
        return nullptr;
    uint32_t best = 0;
    for (int i = 0; i < len; i += size) {
        int32_t v = get_sample(cp, size, i);
        // Negating in unsigned arithmetic handles the most negative 4-byte sample, whose magnitude
        // 2147483648 does not fit int32_t. unsigned_result then returns it as a long.
        uint32_t a = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        if (a > best)
            best = a;
    }
    return unsigned_result(best);
}

OvObject *audioop_minmax(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:minmax", &cp, &len, &size))
        return nullptr;
    // The starting values are the reverse extremes, so the first sample replaces both. An empty
    // fragment returns them as they are: (2147483647, -2147483648).
    int32_t lo = 0x7FFFFFFF, hi = INT32_MIN;
    for (int i = 0; i < len; i += size) {
        int32_t v = get_sample(cp, size, i);
        if (v > hi)
            hi = v;
        if (v < lo)
            lo = v;
    }
    return Ov_BuildValue("(ii)", lo, hi);
}

OvObject *audioop_avg(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:avg", &cp, &len, &size))
        return nullptr;
    double sum = 0.0;
    for (int i = 0; i < len; i += size)
        sum += get_sample(cp, size, i);
    // floor rounds toward minus infinity where a plain cast would round toward zero: samples -1
    // and 0 average -0.5 and give -1. An empty fragment gives 0 and skips the division.
    int avg = len == 0 ? 0 : (int)floor(sum / (double)(len / size));
    return OvInt_FromLong(avg);
}

OvObject *audioop_rms(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:rms", &cp, &len, &size))
        return nullptr;
    double sum_squares = 0.0;
    for (int i = 0; i < len; i += size) {
        double v = get_sample(cp, size, i);
        sum_squares += v * v;
    }
    // The root is truncated: samples 3 and 4 give sqrt(12.5), about 3.54, and return 3. With every
    // 4-byte sample at its minimum the root is 2^31, which is why the result is unsigned.
    uint32_t res = len == 0 ? 0 : (uint32_t)sqrt(sum_squares / (double)(len / size));
    return unsigned_result(res);
}

// The peak-to-peak walk: calls visit(difference) for each pair of neighbouring extremes.
template <typename Visit>
void walk_extremes(const unsigned char *cp, int len, int size, Visit visit)
{
    // The first sample is read unconditionally, so callers must make sure the fragment holds at
    // least one.
    int32_t prevval = get_sample(cp, size, 0);
    int32_t prevextreme = 0;
    bool have_extreme = false;
    int prevdiff = 17;  // neither 0 nor 1
    for (int i = size; i < len; i += size) {
        int32_t val = get_sample(cp, size, i);
        // Equal neighbours are skipped without touching the direction, so a flat top counts as one
        // extreme.
        if (val == prevval)
            continue;
        int diff = val < prevval;
        // The direction flag is 0 for rising and 1 for falling, so this is true when the direction
        // reverses, and prevval is then the turning point. The starting 17 never matches. For 0,
        // 5, 2, 9 the turn at 5 is only remembered, and the turn at 2 calls visit(3). The first
        // and last samples never count as extremes.
        if (prevdiff == !diff) {
            if (have_extreme) {
                // Subtracting as unsigned, larger minus smaller, keeps differences up to 2^32 - 1
                // exact, where a signed subtraction could overflow.
                uint32_t d = prevval < prevextreme
                                 ? (uint32_t)prevextreme - (uint32_t)prevval
                                 : (uint32_t)prevval - (uint32_t)prevextreme;
                visit(d);
            }
            have_extreme = true;
            prevextreme = prevval;
        }
        prevval = val;
        prevdiff = diff;
    }
}

OvObject *audioop_maxpp(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:maxpp", &cp, &len, &size))
        return nullptr;
    uint32_t best = 0;
    // Without two turning points the visitor never runs and best stays 0.
    if (len > size)
        walk_extremes(cp, len, size, [&](uint32_t d) {
            if (d > best)
                best = d;
        });
    return unsigned_result(best);
}

OvObject *audioop_avgpp(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:avgpp", &cp, &len, &size))
        return nullptr;
    double sum = 0.0;
    uint32_t count = 0;
    if (len > 2 * size)
        walk_extremes(cp, len, size, [&](uint32_t d) {
            sum += d;
            count++;
        });
    // count is 0 when no pair of extremes was found, and testing it avoids dividing by zero. The
    // mean is truncated to a whole number.
    return unsigned_result(count == 0 ? 0 : (uint32_t)(sum / count));
}

OvObject *audioop_cross(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:cross", &cp, &len, &size))
        return nullptr;
    // Starting at -1 cancels the first sample, which always differs from the initial 17 and so
    // counts once. Zero is treated as positive: 3, -1, -2, 0 gives 2 crossings. An empty fragment
    // returns -1.
    Ov_long ncross = -1;
    int prevsign = 17;
    for (int i = 0; i < len; i += size) {
        int sign = get_sample(cp, size, i) < 0;
        if (sign != prevsign)
            ncross++;
        prevsign = sign;
    }
    return OvInt_FromLong(ncross);
}

// ---- correlation searches over 16-bit samples ------------------------------------------------

inline double s16(const unsigned char *p, Ov_ssize_t i)
{
    // The correlation functions take no width argument; i counts 16-bit samples here, not bytes.
    int16_t v;
    memcpy(&v, p + 2 * i, 2);
    return v;
}

// Each product is a whole number of at most 2^30, so the double sum is exact as long as its
// partial sums stay within 2^53.
double dot16(const unsigned char *a, const unsigned char *b, Ov_ssize_t n)
{
    double sum = 0.0;
    for (Ov_ssize_t i = 0; i < n; i++)
        sum += s16(a, i) * s16(b, i);
    return sum;
}

// An odd byte count cannot be whole 16-bit samples. A caller with a single fragment passes 0 for
// the other length.
bool even_sized(int len1, int len2)
{
    if ((len1 & 1) || (len2 & 1)) {
        OvErr_SetString(AudioopError, "Strings should be even-sized");
        return false;
    }
    return true;
}

// Slides the second fragment r along the first, a, to find where a scaled stretch of a matches r
// best. It returns the offset in samples and the factor by which r should be multiplied to
// approximate that stretch.
OvObject *audioop_findfit(OvObject *, OvObject *args)
{
    const unsigned char *a, *r;
    int len1, len2;
    if (!OvArg_ParseTuple(args, "s#s#:findfit", &a, &len1, &r, &len2) ||
        !even_sized(len1, len2))
        return nullptr;
    Ov_ssize_t big = len1 / 2, n = len2 / 2;
    if (big < n) {
        OvErr_SetString(AudioopError, "First sample should be longer");
        return nullptr;
    }
    double sum_ri_2 = dot16(r, r, n);
    double sum_aij_2 = dot16(a, a, n);
    double sum_aij_ri = dot16(a, r, n);
    // This score is the squared error left when the stretch of a is scaled to fit r as well as
    // possible; it is 0 when the two are proportional. With a = 3, 2, 4 and r = 1, 2, offset 0
    // scores (5*13 - 49)/13, about 1.23.
    double best = (sum_ri_2 * sum_aij_2 - sum_aij_ri * sum_aij_ri) / sum_aij_2;
    Ov_ssize_t bestj = 0;
    for (Ov_ssize_t j = 1; j <= big - n; j++) {
        // The energy of the stretch is updated from the one sample entering and the one leaving,
        // without a new sum. In the example above it goes from 13 to 13 + 16 - 9 = 20. The cross
        // product has no such shortcut and is recomputed, so the search costs about big times n
        // multiplications.
        double added = s16(a, j + n - 1), dropped = s16(a, j - 1);
        sum_aij_2 = sum_aij_2 + added * added - dropped * dropped;
        sum_aij_ri = dot16(a + 2 * j, r, n);
        double result = (sum_ri_2 * sum_aij_2 - sum_aij_ri * sum_aij_ri) / sum_aij_2;
        // The strict comparison keeps the earliest offset on a tie.
        if (result < best) {
            best = result;
            bestj = j;
        }
    }
    // In the example, offset 1 scores 0 and wins, and the factor is (2*1 + 4*2) / 5 = 2.0.
    double factor = dot16(a + 2 * bestj, r, n) / sum_ri_2;
    return Ov_BuildValue("(if)", (int)bestj, factor);
}

OvObject *audioop_findfactor(OvObject *, OvObject *args)
{
    const unsigned char *a, *r;
    int len1, len2;
    if (!OvArg_ParseTuple(args, "s#s#:findfactor", &a, &len1, &r, &len2) ||
        !even_sized(len1, len2))
        return nullptr;
    if (len1 != len2) {
        OvErr_SetString(AudioopError, "Samples should be same size");
        return nullptr;
    }
    Ov_ssize_t n = len1 / 2;
    // This is the least-squares factor that brings r closest to a: a = 2, 4 and r = 1, 2 give 10 /
    // 5 = 2.0.
    return OvFloat_FromDouble(dot16(a, r, n) / dot16(r, r, n));
}

OvObject *audioop_findmax(OvObject *, OvObject *args)
{
    const unsigned char *a;
    int len1, n;
    if (!OvArg_ParseTuple(args, "s#i:findmax", &a, &len1, &n) || !even_sized(len1, 0))
        return nullptr;
    int big = len1 / 2;
    // Rejecting a negative n first also keeps big - n below from overflowing.
    if (n < 0 || big < n) {
        OvErr_SetString(AudioopError, "Input sample should be longer");
        return nullptr;
    }
    // The stretch of n samples with the highest energy wins, and the earliest on a tie. Its energy
    // is updated by sliding, as in audioop_findfit. With n = 0 every energy is 0 and the result is
    // 0.
    double energy = dot16(a, a, n), best = energy;
    int bestj = 0;
    for (int j = 1; j <= big - n; j++) {
        double added = s16(a, j + n - 1), dropped = s16(a, j - 1);
        energy = energy + added * added - dropped * dropped;
        if (energy > best) {
            best = energy;
            bestj = j;
        }
    }
    return OvInt_FromLong(bestj);
}

// ---- gain, mixing and channels ---------------------------------------------------------------

OvObject *audioop_mul(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    double factor;
    if (!OvArg_ParseTuple(args, "s#id:mul", &cp, &len, &size, &factor) ||
        !check_parameters(len, size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_fragment(len, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i += size)
        set_sample(out, size, i, saturate(get_sample(cp, size, i) * factor, size));
    return rv;
}

OvObject *audioop_add(OvObject *, OvObject *args)
{
    const unsigned char *cp1, *cp2;
    int len1, len2, size;
    if (!OvArg_ParseTuple(args, "s#s#i:add", &cp1, &len1, &cp2, &len2, &size) ||
        !check_parameters(len1, size))
        return nullptr;
    // Only the first length was checked against the width; requiring equal lengths covers the
    // second.
    if (len1 != len2) {
        OvErr_SetString(AudioopError, "Lengths should be the same");
        return nullptr;
    }
    unsigned char *out;
    OvObject *rv = new_fragment(len1, &out);
    if (rv == nullptr)
        return nullptr;
    int32_t maxval = maxvals[size], minval = minvals[size];
    for (int i = 0; i < len1; i += size) {
        int32_t v1 = get_sample(cp1, size, i), v2 = get_sample(cp2, size, i);
        int32_t v;
        if (size < 4) {
            int32_t sum = v1 + v2;  // cannot overflow below 4 bytes
            v = sum > maxval ? maxval : sum < minval ? minval : sum;
        } else {
            // Two 4-byte samples can exceed int32_t, but their sum is exact in a double and is
            // clipped there.
            v = saturate((double)v1 + (double)v2, size);
        }
        set_sample(out, size, i, v);
    }
    return rv;
}

OvObject *audioop_bias(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, bias;
    if (!OvArg_ParseTuple(args, "s#ii:bias", &cp, &len, &size, &bias) ||
        !check_parameters(len, size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_fragment(len, &out);
    if (rv == nullptr)
        return nullptr;
    // Masking views the sample as unsigned, so the sum wraps at the width and does not clip: at
    // width 1, 127 plus a bias of 1 gives 0x80, which reads back as -128. This is what converts
    // between signed and unsigned sample formats, using a bias of 128 at width 1.
    uint32_t mask = masks[size];
    for (int i = 0; i < len; i += size) {
        uint32_t v = (uint32_t)get_sample(cp, size, i) & mask;
        set_sample(out, size, i, (int32_t)((v + (uint32_t)bias) & mask));
    }
    return rv;
}

OvObject *audioop_tomono(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    double lfactor, rfactor;
    if (!OvArg_ParseTuple(args, "s#idd:tomono", &cp, &len, &size, &lfactor, &rfactor) ||
        !check_parameters(len, size))
        return nullptr;
    // check_parameters only ensures whole samples; a stereo frame needs two of them, so their
    // count must be even.
    if (((len / size) & 1) != 0) {
        OvErr_SetString(AudioopError, "not a whole number of frames");
        return nullptr;
    }
    unsigned char *out;
    OvObject *rv = new_fragment(len / 2, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i += 2 * size) {
        double left = get_sample(cp, size, i), right = get_sample(cp, size, i + size);
        // A frame at byte i shrinks to one sample at i / 2. The two products are added before
        // clipping, so a loud channel can be offset by the other.
        set_sample(out, size, i / 2, saturate(left * lfactor + right * rfactor, size));
    }
    return rv;
}

OvObject *audioop_tostereo(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    double lfactor, rfactor;
    if (!OvArg_ParseTuple(args, "s#idd:tostereo", &cp, &len, &size, &lfactor, &rfactor) ||
        !check_parameters(len, size))
        return nullptr;
    // Below this limit twice the length still fits an int, which the output offsets 2 * i and 2 *
    // i + size depend on.
    if (len >= 0x40000000)
        return no_memory();
    unsigned char *out;
    OvObject *rv = new_fragment((Ov_ssize_t)len * 2, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i += size) {
        double v = get_sample(cp, size, i);
        set_sample(out, size, 2 * i, saturate(v * lfactor, size));
        set_sample(out, size, 2 * i + size, saturate(v * rfactor, size));
    }
    return rv;
}

OvObject *audioop_getsample(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, index;
    if (!OvArg_ParseTuple(args, "s#ii:getsample", &cp, &len, &size, &index) ||
        !check_parameters(len, size))
        return nullptr;
    // The index counts samples, not bytes, so the bound is the sample count. An empty fragment
    // rejects every index.
    if (index < 0 || index >= len / size) {
        OvErr_SetString(AudioopError, "Index out of range");
        return nullptr;
    }
    return OvInt_FromLong(get_sample(cp, size, (Ov_ssize_t)index * size));
}

OvObject *audioop_reverse(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, "s#i:reverse", &cp, &len, &size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_fragment(len, &out);
    if (rv == nullptr)
        return nullptr;
    // The sample at byte i goes to the mirrored position: with 6 bytes of width 2, offset 0 goes
    // to 4 and offset 2 stays. Scaling up and back down cancels out, so values are unchanged.
    // Samples are reversed singly, so interleaved channels swap places.
    for (int i = 0; i < len; i += size)
        set_sample32(out, size, len - size - i, get_sample32(cp, size, i));
    return rv;
}

OvObject *audioop_lin2lin(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, size2;
    if (!OvArg_ParseTuple(args, "s#ii:lin2lin", &cp, &len, &size, &size2) ||
        !check_parameters(len, size) || !check_size(size2))
        return nullptr;
    int samples = len / size;
    // Widening can make the output up to four times the input, so the size is tested by division
    // before multiplying.
    if (samples > INT_MAX / size2)
        return no_memory();
    unsigned char *out;
    OvObject *rv = new_fragment((Ov_ssize_t)samples * size2, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0, j = 0; i < len; i += size, j += size2)
        set_sample32(out, size2, j, get_sample32(cp, size, i));
    return rv;
}

// ---- G.711 -----------------------------------------------------------------------------------

const int16_t ulaw_segments[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
// Each entry is the largest magnitude in its segment. The tables are compared with values already
// shifted down: 14 bits for u-law and 13 for A-law.
const int16_t alaw_segments[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};

int segment_of(int value, const int16_t *table)
{
    for (int i = 0; i < 8; i++)
        if (value <= table[i])
            return i;
    // 8 means the value lies above the last segment, and the encoders then give the code of
    // greatest magnitude.
    return 8;
}

unsigned char linear_to_ulaw(int v)
{
    int p = v >> 2;
    int mask = p < 0 ? 0x7F : 0xFF;
    // Adding 33 to the magnitude makes each segment start at a power of two, so four bits below
    // the leading one can serve as the step within it.
    int m = (p < 0 ? -p : p) + 33;
    int seg = segment_of(m, ulaw_segments);
    if (seg >= 8)
        return (unsigned char)(0x7F ^ mask);
    // For v = 1000, p is 250, m is 283 and the segment is 3; 283 >> 4 leaves low bits 1, so the
    // code is 0x31 ^ 0xFF = 0xCE. ulaw_expand turns 0xCE back into 988.
    return (unsigned char)(((seg << 4) | ((m >> (seg + 1)) & 0x0F)) ^ mask);
}

unsigned char linear_to_alaw(int v)
{
    int p = v >> 3;
    int mask;
    if (p >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // Taking -p - 1 maps -1 to -4096 onto 0 to 4095, so negative input uses the same segments
        // as positive and stays inside the table.
        p = -p - 1;
    }
    int seg = segment_of(p, alaw_segments);
    if (seg >= 8)
        return (unsigned char)(0x7F ^ mask);
    // Segments 0 and 1 have the same step size, hence the shift of 1 for both. For v = 1000, p is
    // 125 in segment 2, giving 0x2F ^ 0xD5 = 0xFA, which alaw_expand turns back into 1008.
    return (unsigned char)(((seg << 4) | ((p >> (seg < 2 ? 1 : seg)) & 0x0F)) ^ mask);
}

int ulaw_expand(unsigned char b)
{
    int u = ~b & 0xFF;
    // 0x84 is the encoder's 33 on the 16-bit scale (33 * 4 = 132). It is added before the segment
    // shift and removed after it.
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int alaw_expand(unsigned char b)
{
    int a = b ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // The added 8 places the result in the middle of its step. From segment 1 up, 0x108 also
    // restores the leading bit that the code leaves out.
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

// Expands each of the 256 codes once, so decoding is a table lookup. The largest magnitudes, 32124
// for u-law and 32256 for A-law, fit int16_t.
struct ExpansionTables {
    int16_t ulaw[256], alaw[256];
    ExpansionTables()
    {
        for (int b = 0; b < 256; b++) {
            ulaw[b] = (int16_t)ulaw_expand((unsigned char)b);
            alaw[b] = (int16_t)alaw_expand((unsigned char)b);
        }
    }
};

const ExpansionTables expansion;

// The encoder is a template argument, so both laws share this loop. Output is one byte per sample,
// whatever the input width.
template <unsigned char (*Encode)(int)>
OvObject *encode_g711(OvObject *args, const char *format)
{
    const unsigned char *cp;
    int len, size;
    if (!parse_frames(args, format, &cp, &len, &size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_fragment(len / size, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i += size)
        *out++ = Encode(get_sample16(cp, size, i));
    return rv;
}

OvObject *decode_g711(OvObject *args, const char *format, const int16_t *table)
{
    const unsigned char *cp;
    int len, size;
    // size is the output width here; each input byte is a whole sample, so only the width needs
    // checking and any length is accepted.
    if (!OvArg_ParseTuple(args, format, &cp, &len, &size) || !check_size(size))
        return nullptr;
    if (len > INT_MAX / size)
        return no_memory();
    unsigned char *out;
    OvObject *rv = new_fragment((Ov_ssize_t)len * size, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i++)
        set_sample16(out, size, (Ov_ssize_t)i * size, table[cp[i]]);
    return rv;
}

OvObject *audioop_lin2ulaw(OvObject *, OvObject *args)
{
    return encode_g711<linear_to_ulaw>(args, "s#i:lin2ulaw");
}

OvObject *audioop_lin2alaw(OvObject *, OvObject *args)
{
    return encode_g711<linear_to_alaw>(args, "s#i:lin2alaw");
}

OvObject *audioop_ulaw2lin(OvObject *, OvObject *args)
{
    return decode_g711(args, "s#i:ulaw2lin", expansion.ulaw);
}

OvObject *audioop_alaw2lin(OvObject *, OvObject *args)
{
    return decode_g711(args, "s#i:alaw2lin", expansion.alaw);
}

// ---- IMA ADPCM -------------------------------------------------------------------------------

const int index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The quantizer step for each index from 0 to 88; code that changes the index must clamp it to
// that range before reading here.
const int step_table[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The (predicted value, index) of a state argument: None starts at (0, 0).
bool adpcm_state(OvObject *state, int *valpred, int *index)
{
    *valpred = 0;
    *index = 0;
    if (state == Ov_None)
        return true;
    if (!OvTuple_Check(state)) {
        OvErr_SetString(OvExc_TypeError, "state must be a tuple or None");
        return false;
    }
    if (!OvArg_ParseTuple(state, "ii", valpred, index))
        return false;
    // The state comes from the caller, so both parts are checked: index is used directly to read
    // step_table, and valpred must be a 16-bit value.
    if (*valpred < -32768 || *valpred > 32767 || *index < 0 || *index > 88) {
        OvErr_SetString(OvExc_ValueError, "bad state");
        return false;
    }
    return true;
}

// Takes over the caller's reference to fragment. The built tuple holds its own, so ours is dropped
// whether or not the build succeeded.
OvObject *adpcm_result(OvObject *fragment, int valpred, int index)
{
    OvObject *rv = Ov_BuildValue("(O(ii))", fragment, valpred, index);
    Ov_DECREF(fragment);
    return rv;
}

OvObject *audioop_lin2adpcm(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    OvObject *state;
    if (!OvArg_ParseTuple(args, "s#iO:lin2adpcm", &cp, &len, &size, &state) ||
        !check_parameters(len, size))
        return nullptr;
    int valpred, index;
    if (!adpcm_state(state, &valpred, &index))
        return nullptr;
    unsigned char *out;
    // Two samples share each output byte, the first in the high half.
    OvObject *rv = new_fragment(len / (size * 2), &out);
    if (rv == nullptr)
        return nullptr;
    int step = step_table[index];
    int outputbuffer = 0;
    bool high = true;
    for (int i = 0; i < len; i += size) {
        // The difference is taken from the predicted value, not the previous input sample. As the
        // decoder computes the same prediction, quantizing errors are corrected by later codes and
        // do not pile up.
        int diff = get_sample16(cp, size, i) - valpred;
        int sign = 0;
        if (diff < 0) {
            sign = 8;
            diff = -diff;
        }
        int delta = 0;
        // vpdiff collects what the decoder will add for this code, including the eighth of a step
        // it always adds. From state (0, 0), step 7 and a sample of 10 set bit 4, leaving 3, then
        // bit 2 with step 3, leaving 0. The code is 6, vpdiff is 0 + 7 + 3 = 10, and the new index
        // 6 selects step 13.
        int vpdiff = step >> 3;
        if (diff >= step) {
            delta = 4;
            diff -= step;
            vpdiff += step;
        }
        step >>= 1;
        if (diff >= step) {
            delta |= 2;
            diff -= step;
            vpdiff += step;
        }
        step >>= 1;
        if (diff >= step) {
            delta |= 1;
            vpdiff += step;
        }
        // The prediction must be updated with the same clamping as in audioop_adpcm2lin, or the
        // two would drift apart after a loud passage.
        valpred = clamp(sign ? valpred - vpdiff : valpred + vpdiff, -32768, 32767);
        delta |= sign;
        index = clamp(index + index_table[delta], 0, 88);
        // step was halved twice above, so it is reloaded here for the next sample.
        step = step_table[index];
        if (high)
            outputbuffer = (delta << 4) & 0xF0;
        else
            *out++ = (unsigned char)((delta & 0x0F) | outputbuffer);
        high = !high;
    }
    return adpcm_result(rv, valpred, index);
}

OvObject *audioop_adpcm2lin(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size;
    OvObject *state;
    if (!OvArg_ParseTuple(args, "s#iO:adpcm2lin", &cp, &len, &size, &state) ||
        !check_size(size))
        return nullptr;
    int valpred, index;
    if (!adpcm_state(state, &valpred, &index))
        return nullptr;
    // Each input byte yields two samples, and this keeps len * size * 2 within an int.
    if (len > (INT_MAX / 2) / size)
        return no_memory();
    unsigned char *out;
    Ov_ssize_t outlen = (Ov_ssize_t)len * size * 2;
    OvObject *rv = new_fragment(outlen, &out);
    if (rv == nullptr)
        return nullptr;
    int step = step_table[index];
    int inputbuffer = 0;
    bool high = true;
    for (Ov_ssize_t i = 0; i < outlen; i += size) {
        int delta;
        if (high) {
            // A new byte is read only for every second sample, so the loop consumes exactly len
            // bytes. The high half comes first, as the encoder packed it.
            inputbuffer = *cp++;
            delta = (inputbuffer >> 4) & 0x0F;
        } else {
            delta = inputbuffer & 0x0F;
        }
        high = !high;
        index = clamp(index + index_table[delta], 0, 88);
        // The index has already moved on, but step still belongs to this sample and is reloaded
        // only after valpred is updated. Code 6 at step 7 gives 0 + 7 + 3 = 10, matching the
        // encoder.
        int vpdiff = step >> 3;
        if (delta & 4)
            vpdiff += step;
        if (delta & 2)
            vpdiff += step >> 1;
        if (delta & 1)
            vpdiff += step >> 2;
        valpred = clamp((delta & 8) ? valpred - vpdiff : valpred + vpdiff, -32768, 32767);
        step = step_table[index];
        set_sample16(out, size, i, valpred);
    }
    return adpcm_result(rv, valpred, index);
}

// ---- sample-rate conversion ------------------------------------------------------------------

int gcd(int a, int b)
{
    while (b > 0) {
        int tmp = a % b;
        a = b;
        b = tmp;
    }
    return a;
}

// Reads a caller's state (d, ((prev, cur), ...)) into d and the two per-channel arrays.
bool ratecv_state(OvObject *state, int nchannels, int *d, int *prev, int *cur)
{
    if (!OvTuple_Check(state)) {
        OvErr_SetString(OvExc_TypeError, "state must be a tuple or None");
        return false;
    }
    OvObject *samps;
    if (!OvArg_ParseTuple(state, "iO!;audioop.ratecv: illegal state argument", d,
                          &OvTuple_Type, &samps))
        return false;
    // There must be one pair per channel, as the loop below fills arrays that hold exactly
    // nchannels entries.
    if (OvTuple_Size(samps) != nchannels) {
        OvErr_SetString(AudioopError, "illegal state argument");
        return false;
    }
    for (int chan = 0; chan < nchannels; chan++) {
        OvObject *channel = OvTuple_GetItem(samps, chan);
        if (!OvTuple_Check(channel)) {
            OvErr_SetString(OvExc_TypeError, "ratecv(): illegal state argument");
            return false;
        }
        if (!OvArg_ParseTuple(channel, "ii:ratecv", &prev[chan], &cur[chan]))
            return false;
    }
    // A d of 0 or more would emit frames before reading any, beyond the space sized below.
    if (*d >= 0) {
        OvErr_SetString(AudioopError, "illegal state argument");
        return false;
    }
    return true;
}

// Resamples by linear interpolation. d tracks the position between input and output: each input
// frame read adds outrate, and each output frame written subtracts inrate. The returned state lets
// the next fragment continue without a break at the join.
OvObject *audioop_ratecv(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, nchannels, inrate, outrate, weightA = 1, weightB = 0;
    OvObject *state;
    if (!OvArg_ParseTuple(args, "s#iiiiO|ii:ratecv", &cp, &len, &size, &nchannels, &inrate,
                          &outrate, &state, &weightA, &weightB) ||
        !check_size(size))
        return nullptr;
    if (nchannels < 1) {
        OvErr_SetString(AudioopError, "# of channels should be >= 1");
        return nullptr;
    }
    // Testing by division keeps size * nchannels from overflowing.
    if (size > INT_MAX / nchannels) {
        OvErr_SetString(OvExc_OverflowError, "width * nchannels too big for a C int");
        return nullptr;
    }
    int bytes_per_frame = size * nchannels;
    if (weightA < 1 || weightB < 0) {
        OvErr_SetString(AudioopError, "weightA should be >= 1, weightB should be >= 0");
        return nullptr;
    }
    if (len % bytes_per_frame != 0) {
        OvErr_SetString(AudioopError, "not a whole number of frames");
        return nullptr;
    }
    if (inrate <= 0 || outrate <= 0) {
        OvErr_SetString(AudioopError, "sampling rate not > 0");
        return nullptr;
    }
    // Reducing the rates keeps d small and makes the size estimate tighter: 44100 to 22050 becomes
    // 2 to 1.
    int g = gcd(inrate, outrate);
    inrate /= g;
    outrate /= g;
    g = gcd(weightA, weightB);
    weightA /= g;
    weightB /= g;

    int *prev_i = (int *)OvMem_Malloc(sizeof(int) * (size_t)nchannels);
    int *cur_i = (int *)OvMem_Malloc(sizeof(int) * (size_t)nchannels);
    OvObject *str = nullptr, *rv = nullptr;
    int d;
    if (prev_i == nullptr || cur_i == nullptr) {
        OvErr_NoMemory();
        goto exit;
    }
    len /= bytes_per_frame;  // frames from here on
    if (state == Ov_None) {
        // A negative start makes the loop read a frame before it writes one, and the first output
        // then equals the first filtered input.
        d = -outrate;
        for (int chan = 0; chan < nchannels; chan++)
            prev_i[chan] = cur_i[chan] = 0;
    } else if (!ratecv_state(state, nchannels, &d, prev_i, cur_i)) {
        goto exit;
    }
    {
        // These initialised locals live in their own block because C++ does not let a goto jump
        // past an initialisation into its scope, and exit is reached from above.
        unsigned char *ncp = nullptr;
        if (len == 0) {
            str = OvString_FromStringAndSize(nullptr, 0);
        } else {
            // q is len / inrate rounded up, and q * outrate frames are enough as long as d starts
            // negative. Going from 2 to 1 with 5 frames, q is 3 and exactly 3 frames are written.
            int q = 1 + (len - 1) / inrate;
            if (outrate > INT_MAX / q / bytes_per_frame)
                str = nullptr;
            else
                str = new_fragment((Ov_ssize_t)q * outrate * bytes_per_frame, &ncp);
            if (str == nullptr) {
                // An error left by a failed allocation is replaced, so both causes report the same
                // message.
                OvErr_Clear();
                no_memory();
                goto exit;
            }
        }
        if (str == nullptr)
            goto exit;
        unsigned char *start = ncp;
        for (;;) {
            while (d < 0) {
                // The input has run out with d negative, which is the normal way out of the loop.
                // The state is built from the current d and samples.
                if (len == 0) {
                    OvObject *samps = OvTuple_New(nchannels);
                    if (samps == nullptr)
                        goto exit;
                    for (int chan = 0; chan < nchannels; chan++) {
                        OvObject *pair = Ov_BuildValue("(ii)", prev_i[chan], cur_i[chan]);
                        if (pair == nullptr) {
                            Ov_DECREF(samps);
                            goto exit;
                        }
                        // The tuple takes over the reference to pair, so from here releasing samps
                        // releases the pairs too.
                        OvTuple_SET_ITEM(samps, chan, pair);
                    }
                    Ov_ssize_t written = ncp - start;
                    // Reducing the rate on a short fragment may produce no frame at all, and empty
                    // input also ends up here.
                    if (written == 0) {
                        Ov_DECREF(str);
                        str = OvString_FromStringAndSize(nullptr, 0);
                    } else if (_OvString_Resize(&str, written) < 0) {
                        // The old string is gone after a failed resize; clearing the pointer keeps
                        // exit from releasing it again.
                        str = nullptr;
                    }
                    if (str != nullptr)
                        rv = Ov_BuildValue("(O(iO))", str, d, samps);
                    Ov_DECREF(samps);
                    goto exit;
                }
                for (int chan = 0; chan < nchannels; chan++) {
                    prev_i[chan] = cur_i[chan];
                    // The history is kept on the 32-bit scale whatever the width. cur_i is
                    // filtered before it becomes prev_i, so earlier output feeds back: with
                    // weights 3 and 1, a sample of 100 after 20 gives (300 + 20) / 4 = 80, and 80
                    // is used next. Weights 1 and 0 leave samples as they are.
                    cur_i[chan] = get_sample32(cp, size, 0);
                    cp += size;
                    // Weighted with the previous sample; truncated toward zero.
                    cur_i[chan] = (int)(((double)weightA * cur_i[chan] +
                                         (double)weightB * prev_i[chan]) /
                                        ((double)weightA + (double)weightB));
                }
                len--;
                d += outrate;
            }
            while (d >= 0) {
                for (int chan = 0; chan < nchannels; chan++) {
                    // d lies between 0 and outrate - 1 here, so the result falls between the two
                    // samples, and d = 0 gives cur_i itself. Going from 1 to 2 with inputs 0 and
                    // 100 writes 0, then 50 at d = 1, then 100 at d = 0.
                    int cur_o = (int)(((double)prev_i[chan] * (double)d +
                                       (double)cur_i[chan] * (double)(outrate - d)) /
                                      (double)outrate);
                    set_sample32(ncp, size, 0, cur_o);
                    ncp += size;
                }
                d -= inrate;
            }
        }
    }
// Success and failure both leave through here once the arrays have been requested. The result
// tuple has its own reference to str, so ours is released either way, and rv is still null after a
// failure.
exit:
    Ov_XDECREF(str);
    OvMem_Free(prev_i);
    OvMem_Free(cur_i);
    return rv;
}

// Every handler takes a single positional argument tuple, and the row of nulls marks the end of
// the table.
OvMethodDef audioop_methods[] = {
    {"max", audioop_max, METH_VARARGS, nullptr},
    {"minmax", audioop_minmax, METH_VARARGS, nullptr},
    {"avg", audioop_avg, METH_VARARGS, nullptr},
    {"maxpp", audioop_maxpp, METH_VARARGS, nullptr},
    {"avgpp", audioop_avgpp, METH_VARARGS, nullptr},
    {"rms", audioop_rms, METH_VARARGS, nullptr},
    {"findfit", audioop_findfit, METH_VARARGS, nullptr},
    {"findmax", audioop_findmax, METH_VARARGS, nullptr},
    {"findfactor", audioop_findfactor, METH_VARARGS, nullptr},
    {"cross", audioop_cross, METH_VARARGS, nullptr},
    {"mul", audioop_mul, METH_VARARGS, nullptr},
    {"add", audioop_add, METH_VARARGS, nullptr},
    {"bias", audioop_bias, METH_VARARGS, nullptr},
    {"ulaw2lin", audioop_ulaw2lin, METH_VARARGS, nullptr},
    {"lin2ulaw", audioop_lin2ulaw, METH_VARARGS, nullptr},
    {"alaw2lin", audioop_alaw2lin, METH_VARARGS, nullptr},
    {"lin2alaw", audioop_lin2alaw, METH_VARARGS, nullptr},
    {"lin2lin", audioop_lin2lin, METH_VARARGS, nullptr},
    {"adpcm2lin", audioop_adpcm2lin, METH_VARARGS, nullptr},
    {"lin2adpcm", audioop_lin2adpcm, METH_VARARGS, nullptr},
    {"tomono", audioop_tomono, METH_VARARGS, nullptr},
    {"tostereo", audioop_tostereo, METH_VARARGS, nullptr},
    {"getsample", audioop_getsample, METH_VARARGS, nullptr},
    {"reverse", audioop_reverse, METH_VARARGS, nullptr},
    {"ratecv", audioop_ratecv, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void initaudioop(void)
{
    OvObject *m = Ov_InitModule4_64("audioop", audioop_methods, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    if (d == nullptr)
        return;
    // The static keeps this reference, since the handlers raise the exception through it and not
    // through the module's dictionary.
    AudioopError = OvErr_NewException("audioop.error", nullptr, nullptr);
    if (AudioopError != nullptr)
        OvDict_SetItemString(d, "error", AudioopError);
}
