// The imageop module: conversions of raw images held in byte strings, rows one after another,
// between pixel widths, greyscale depths and RGB layouts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/core.h"
#include "internal/modinit.h"

// Converts images between byte strings, allocating a new string for each result and leaving the
// input as it was. The entry points listed in imageop_methods parse their argument tuple, check
// the dimensions against the string length, then fill the result. Crop, scale and tovideo run
// their own loops, while the depth and RGB conversions pass a per-pixel function to pack_grey,
// unpack_grey, from_rgb or to_rgb. A failed check sets an exception and gives nullptr. The
// exception type and module dictionary are shared statics filled in by initimageop, which has to
// run before the conversions.
OV_SOURCE_FILE("Modules\\imageopmodule");

namespace {

OvObject *ImageopError;
// Kept so that backward_compatible can look up the switch at call time; initimageop takes a
// reference to hold it.
OvObject *ImageopDict;

// A product of dimensions as the 32-bit int arithmetic forms it (wrapping), so that the
// length checks below catch an overflow.
int wrapped(int64_t v)
{
    // Going through unsigned types keeps just the low 32 bits: 65536 * 32768 comes out as
    // -2147483648, which no length check accepts.
    return (int)(int32_t)(uint32_t)(uint64_t)v;
}

// Reports x before y, and raises ValueError rather than the module's own error. The names are
// passed in so that the message uses the caller's own argument names.
bool check_coordinates(int x, const char *xname, int y, const char *yname)
{
    if (x <= 0) {
        OvErr_Format(OvExc_ValueError, "%s value is negative or nul", xname);
        return false;
    }
    if (y <= 0) {
        OvErr_Format(OvExc_ValueError, "%s value is negative or nul", yname);
        return false;
    }
    return true;
}

// Returns false so that a bool check can return it directly; callers that return an object ignore
// the result and return nullptr themselves.
bool incorrect_length()
{
    OvErr_SetString(ImageopError, "String has incorrect length");
    return false;
}

// The dimensions positive and len exactly y rows of x pixels of size bytes.
bool check_multiply_size(int len, int x, const char *xname, int y, const char *yname,
                         int size)
{
    // Must come first: it rules out zero divisors in the length test below.
    if (!check_coordinates(x, xname, y, yname))
        return false;
    // Dividing instead of multiplying x * y * size means the test itself cannot overflow. For len
    // 24, x 3, y 2 and size 4, 24 / 2 = 12 and 12 / 3 = 4 with no remainders, so it passes. A zero
    // or negative len fails, since its quotient cannot equal a positive size.
    if (len % y != 0 || (len / y) % x != 0 || len / y / x != size)
        return incorrect_length();
    return true;
}

bool check_multiply(int len, int x, int y)
{
    return check_multiply_size(len, x, "x", y, "y", 1);
}

bool check_pixel_size(int size)
{
    if (size != 1 && size != 2 && size != 4) {
        OvErr_SetString(ImageopError, "Size should be 1, 2 or 4");
        return false;
    }
    return true;
}

// Allocates a string of n bytes with no initial contents, so the caller must write all of them
// before returning it. data is set only on success, hence the callers' null test before they touch
// it.
OvObject *new_image(Ov_ssize_t n, unsigned char **data)
{
    OvObject *rv = OvString_FromStringAndSize(nullptr, n);
    if (rv != nullptr)
        *data = (unsigned char *)OvString_AS_STRING(rv);
    return rv;
}

// ---- geometry --------------------------------------------------------------------------------

OvObject *imageop_crop(OvObject *, OvObject *args)
{
    // Both corners are inclusive and may be given in either order; a reversed pair mirrors the
    // image along that axis. Parts of the rectangle outside the source are filled with zero bytes.
    const unsigned char *cp;
    int len, size, x, y, newx1, newy1, newx2, newy2;
    if (!OvArg_ParseTuple(args, "s#iiiiiii", &cp, &len, &size, &x, &y, &newx1, &newy1, &newx2,
                          &newy2) ||
        !check_pixel_size(size) || !check_multiply_size(len, x, "x", y, "y", size))
        return nullptr;
    // Equal corners take step -1, which still visits exactly one column, because the end is one
    // step past newx2.
    int xstep = newx1 < newx2 ? 1 : -1;
    int ystep = newy1 < newy2 ? 1 : -1;
    // Columns 2 to 5 give 4, and so do 5 to 2. The widest possible span, 2^32 columns, wraps to 0
    // and is refused by the check below.
    int nx = wrapped(llabs((int64_t)newx2 - newx1) + 1);
    int ny = wrapped(llabs((int64_t)newy2 - newy1) + 1);
    int nlen = wrapped((int64_t)nx * ny * size);
    if (!check_multiply_size(nlen, nx, "abs(newx2-newx1)+1", ny, "abs(newy2-newy1)+1", size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_image(nlen, &out);
    if (rv == nullptr)
        return nullptr;
    // 64-bit because one step past an extreme int corner does not fit in an int.
    int64_t yend = (int64_t)newy2 + ystep, xend = (int64_t)newx2 + xstep;
    for (int64_t iy = newy1; iy != yend; iy += ystep) {
        for (int64_t ix = newx1; ix != xend; ix += xstep) {
            if (iy < 0 || iy >= y || ix < 0 || ix >= x)
                memset(out, 0, (size_t)size);
            else
                memcpy(out, cp + (iy * x + ix) * size, (size_t)size);
            out += size;
        }
    }
    return rv;
}

OvObject *imageop_scale(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, x, y, newx, newy;
    if (!OvArg_ParseTuple(args, "s#iiiii", &cp, &len, &size, &x, &y, &newx, &newy) ||
        !check_pixel_size(size) || !check_multiply_size(len, x, "x", y, "y", size) ||
        !check_coordinates(newx, "newx", newy, "newy"))
        return nullptr;
    // A 65536 by 65536 result with size 1 wraps to 0, and the test below then refuses it because 0
    // is not the pixel size.
    int nlen = wrapped((int64_t)newx * newy * size);
    if (nlen % newy != 0 || (nlen / newy) % newx != 0 || nlen / newy / newx != size) {
        incorrect_length();
        return nullptr;
    }
    unsigned char *out;
    OvObject *rv = new_image(nlen, &out);
    if (rv == nullptr)
        return nullptr;
    for (int64_t iy = 0; iy < newy; iy++) {
        // Picks the nearest source row at or before the scaled position, with no blending. Going
        // from 4 rows to 2 takes rows 0 and 2; from 2 to 4 takes 0, 0, 1, 1. As iy < newy, the
        // result stays below y.
        int64_t yy = iy * y / newy;
        for (int64_t ix = 0; ix < newx; ix++) {
            int64_t xx = ix * x / newx;
            memcpy(out, cp + (yy * x + xx) * size, (size_t)size);
            out += size;
        }
    }
    return rv;
}

OvObject *imageop_tovideo(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, size, maxx, maxy;
    if (!OvArg_ParseTuple(args, "s#iii", &cp, &len, &size, &maxx, &maxy))
        return nullptr;
    if (size != 1 && size != 4) {
        OvErr_SetString(ImageopError, "Size should be 1 or 4");
        return nullptr;
    }
    if (!check_multiply_size(len, maxx, "max", maxy, "maxy", size))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_image(len, &out);
    if (rv == nullptr)
        return nullptr;
    Ov_ssize_t row = (Ov_ssize_t)maxx * size;
    // The first row has no row above it to average with, so it is copied unchanged, including byte
    // 0 of 4-byte pixels.
    memcpy(out, cp, (size_t)row);
    for (Ov_ssize_t i = row; i < len; i += size) {
        // Both rows come from the input, not from out, so the averaging does not build up down the
        // image. Halves round down: 10 and 13 give 11.
        const unsigned char *here = cp + i, *above = cp + i - row;
        if (size == 1) {
            out[i] = (unsigned char)((here[0] + above[0]) >> 1);
        } else {
            // Byte 0 of a 4-byte pixel is cleared rather than averaged; only bytes 1 to 3 are
            // blended.
            out[i] = 0;
            for (int k = 1; k < 4; k++)
                out[i + k] = (unsigned char)((here[k] + above[k]) >> 1);
        }
    }
    return rv;
}

// ---- greyscale depths ------------------------------------------------------------------------

// Packs one value of Bits bits per pixel, the first pixel in the most significant bits;
// value(pixel) gives each one.
template <int Bits, typename Value>
OvObject *pack_grey(const unsigned char *cp, int n, Value value)
{
    const int per_byte = 8 / Bits;
    unsigned char *out;
    // Rounds up to whole bytes. Rows are not padded: a 3 by 3 image at 1 bit packs 9 pixels into 2
    // bytes, with a row able to start in mid-byte.
    OvObject *rv = new_image((n + per_byte - 1) / per_byte, &out);
    if (rv == nullptr)
        return nullptr;
    int acc = 0, pos = 0;
    for (int i = 0; i < n; i++) {
        // value must return no more than Bits bits, or it would spill into the pixels already
        // gathered. It is called once per pixel in image order, which the dithering callers depend
        // on for their running sum.
        acc = (acc << Bits) | value(cp[i]);
        if (++pos == per_byte) {
            *out++ = (unsigned char)acc;
            acc = 0;
            pos = 0;
        }
    }
    // Moves a partly filled last byte up so its first pixel is in the top bits and the unused low
    // bits are zero. With 10 one-bit pixels, the last 2 are shifted left by 6.
    if (pos != 0)
        *out = (unsigned char)(acc << (Bits * (per_byte - pos)));
    return rv;
}

// Unpacks Bits bits per pixel into one byte each through value(bits).
template <int Bits, typename Value>
OvObject *unpack_grey(const unsigned char *cp, int len, int x, int y, Value value)
{
    const int per_byte = 8 / Bits;
    int n = wrapped((int64_t)x * y);
    // Rejects dimensions that are not positive and a product that wrapped, before n is used as a
    // size.
    if (!check_multiply(n, x, y))
        return nullptr;
    // The packed input must be exactly the length pack_grey would produce, with spare bits only in
    // the last byte.
    if (len != (int)(((int64_t)n + per_byte - 1) / per_byte)) {
        incorrect_length();
        return nullptr;
    }
    unsigned char *out;
    OvObject *rv = new_image(n, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        // The first pixel sits highest: with 2 bits, pixels 0 to 3 use shifts 6, 4, 2 and 0.
        int shift = 8 - Bits * (i % per_byte + 1);
        out[i] = (unsigned char)value((cp[i / per_byte] >> shift) & ((1 << Bits) - 1));
    }
    return rv;
}

OvObject *imageop_grey2mono(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y, threshold;
    if (!OvArg_ParseTuple(args, "s#iii", &cp, &len, &x, &y, &threshold) ||
        !check_multiply(len, x, y))
        return nullptr;
    // A pixel equal to the threshold gives 0. A negative threshold sets every bit, and one of 255
    // or more clears them all.
    return pack_grey<1>(cp, len, [=](unsigned char p) { return (int)p > threshold ? 1 : 0; });
}

OvObject *imageop_grey2grey4(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) || !check_multiply(len, x, y))
        return nullptr;
    // Keeps the high four bits without rounding, so 0x9C becomes 9.
    return pack_grey<4>(cp, len, [](unsigned char p) { return p >> 4; });
}

OvObject *imageop_grey2grey2(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) || !check_multiply(len, x, y))
        return nullptr;
    return pack_grey<2>(cp, len, [](unsigned char p) { return p >> 6; });
}

OvObject *imageop_dither2mono(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) || !check_multiply(len, x, y))
        return nullptr;
    // Between pixels it stays within 0 to 255, so one subtraction is enough even after adding 255.
    // A steady grey of 128 gives 0, 1, 0, 1 and so on.
    int sum = 0;  // runs over the whole image, not reset per row
    return pack_grey<1>(cp, len, [&](unsigned char p) {
        sum += p;
        if (sum >= 256) {
            sum -= 256;
            return 1;
        }
        return 0;
    });
}

OvObject *imageop_dither2grey2(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) || !check_multiply(len, x, y))
        return nullptr;
    // The remainder left after each pixel is below 128 and carries on into the next pixel, across
    // row ends too.
    int sum = 0;
    return pack_grey<2>(cp, len, [&](unsigned char p) {
        sum += p;
        int part = sum & 0x180;
        sum -= part;
        return part >> 7;
    });
}

OvObject *imageop_mono2grey(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y, v0, v1;
    if (!OvArg_ParseTuple(args, "s#iiii", &cp, &len, &x, &y, &v0, &v1))
        return nullptr;
    // v0 and v1 are not range-checked; unpack_grey keeps their low byte, so 256 is stored as 0.
    return unpack_grey<1>(cp, len, x, y, [=](int bit) { return bit ? v1 : v0; });
}

OvObject *imageop_grey22grey(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y))
        return nullptr;
    // 85 is 255 / 3, so the four levels become 0, 85, 170 and 255.
    return unpack_grey<2>(cp, len, x, y, [](int v) { return v * 85; });
}

OvObject *imageop_grey42grey(OvObject *, OvObject *args)
{
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y))
        return nullptr;
    // 17 is 255 / 15, which spreads 0 to 15 over the full byte range; 9 becomes 153.
    return unpack_grey<4>(cp, len, x, y, [](int v) { return v * 17; });
}

// ---- RGB -------------------------------------------------------------------------------------

// The layout switch, read from the module's dictionary at every call: absent, not an int, or
// failing, it means the backward-compatible layout.
bool backward_compatible()
{
    // The interned key is made on first use and kept for later calls. If making it fails, the
    // error is cleared so that the conversion can go on, and the next call tries again.
    static OvObject *name = nullptr;
    if (name == nullptr) {
        name = OvString_InternFromString("backward_compatible");
        if (name == nullptr) {
            OvErr_Clear();
            return true;
        }
    }
    OvObject *v = ImageopDict == nullptr ? nullptr : OvDict_GetItem(ImageopDict, name);
    if (v == nullptr || !OvInt_Check(v))
        return true;
    Ov_long flag = OvInt_AsLong(v);
    // -1 is also a legitimate value, so only a pending error marks failure; a plain -1 counts as
    // true.
    if (flag == -1 && OvErr_Occurred()) {
        OvErr_Clear();
        return true;
    }
    return flag != 0;
}

struct Rgb {
    unsigned r, g, b;
};

// Backward-compatible: red, green, blue, 0 in memory; else alpha, blue, green, red.
inline Rgb read_rgb(const unsigned char *p, bool compatible)
{
    if (compatible)
        return {p[0], p[1], p[2]};
    return {p[3], p[2], p[1]};
}

// The fourth byte is written as 0 in both layouts, at the opposite end of the pixel, so alpha from
// an input is not carried over.
inline void write_rgb(unsigned char *p, Rgb c, bool compatible)
{
    if (compatible) {
        p[0] = (unsigned char)c.r;
        p[1] = (unsigned char)c.g;
        p[2] = (unsigned char)c.b;
        p[3] = 0;
    } else {
        p[0] = 0;
        p[1] = (unsigned char)c.b;
        p[2] = (unsigned char)c.g;
        p[3] = (unsigned char)c.r;
    }
}

// 32-bit pixels to one byte each through value(rgb).
template <typename Value>
OvObject *from_rgb(OvObject *args, Value value)
{
    // Read once per call, so the whole image uses a single layout.
    bool compatible = backward_compatible();
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) ||
        !check_multiply_size(len, x, "x", y, "y", 4))
        return nullptr;
    // Cannot wrap here, as four times this product has just been matched to len.
    int n = wrapped((int64_t)x * y);
    if (!check_multiply(n, x, y))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_image(n, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++)
        out[i] = (unsigned char)value(read_rgb(cp + 4 * (Ov_ssize_t)i, compatible));
    return rv;
}

// One byte per pixel to 32-bit pixels through value(byte).
template <typename Value>
OvObject *to_rgb(OvObject *args, Value value)
{
    bool compatible = backward_compatible();
    const unsigned char *cp;
    int len, x, y;
    if (!OvArg_ParseTuple(args, "s#ii", &cp, &len, &x, &y) || !check_multiply(len, x, y))
        return nullptr;
    // The result is four times the input, so a valid input can still be too large: 32768 by 32768
    // wraps to 0 and is refused.
    int nlen = wrapped((int64_t)x * y * 4);
    if (!check_multiply_size(nlen, x, "x", y, "y", 4))
        return nullptr;
    unsigned char *out;
    OvObject *rv = new_image(nlen, &out);
    if (rv == nullptr)
        return nullptr;
    for (int i = 0; i < len; i++)
        write_rgb(out + 4 * (Ov_ssize_t)i, value(cp[i]), compatible);
    return rv;
}

OvObject *imageop_rgb2rgb8(OvObject *, OvObject *args)
{
    return from_rgb(args, [](Rgb c) {
        // Adding .5 rounds to the nearest level. Red takes the top three bits, blue the next two
        // and green the low three: red 255, green 128, blue 128 give levels 7, 4, 2 and the byte
        // 244.
        int r = (int)(c.r / 255. * 7. + .5);
        int g = (int)(c.g / 255. * 7. + .5);
        int b = (int)(c.b / 255. * 3. + .5);
        return (r << 5) | (b << 3) | g;
    });
}

OvObject *imageop_rgb2grey(OvObject *, OvObject *args)
{
    return from_rgb(args, [](Rgb c) {
        // The weights add up to 1 and the fraction is dropped: pure green 255 gives 150.45, stored
        // as 150.
        int grey = (int)((0.30 * c.r + 0.59 * c.g) + 0.11 * c.b);
        return grey > 255 ? 255 : grey;
    });
}

OvObject *imageop_rgb82rgb(OvObject *, OvObject *args)
{
    return to_rgb(args, [](unsigned char v) {
        // Takes the fields from the positions rgb2rgb8 puts them in, with blue between red and
        // green.
        unsigned r = (v >> 5) & 7, g = v & 7, b = (v >> 3) & 3;
        return Rgb{(r << 5) | (r << 3) | (r >> 1), (g << 5) | (g << 3) | (g >> 1), b * 85};
    });
}

OvObject *imageop_grey2rgb(OvObject *, OvObject *args)
{
    return to_rgb(args, [](unsigned char v) { return Rgb{v, v, v}; });
}

// METH_VARARGS hands each function its arguments as one tuple, which is what OvArg_ParseTuple
// reads. The null row marks the end of the table and must stay last.
OvMethodDef imageop_methods[] = {
    {"crop", imageop_crop, METH_VARARGS, nullptr},
    {"scale", imageop_scale, METH_VARARGS, nullptr},
    {"grey2mono", imageop_grey2mono, METH_VARARGS, nullptr},
    {"grey2grey2", imageop_grey2grey2, METH_VARARGS, nullptr},
    {"grey2grey4", imageop_grey2grey4, METH_VARARGS, nullptr},
    {"dither2mono", imageop_dither2mono, METH_VARARGS, nullptr},
    {"dither2grey2", imageop_dither2grey2, METH_VARARGS, nullptr},
    {"mono2grey", imageop_mono2grey, METH_VARARGS, nullptr},
    {"grey22grey", imageop_grey22grey, METH_VARARGS, nullptr},
    {"grey42grey", imageop_grey42grey, METH_VARARGS, nullptr},
    {"tovideo", imageop_tovideo, METH_VARARGS, nullptr},
    {"rgb2rgb8", imageop_rgb2rgb8, METH_VARARGS, nullptr},
    {"rgb82rgb", imageop_rgb82rgb, METH_VARARGS, nullptr},
    {"rgb2grey", imageop_rgb2grey, METH_VARARGS, nullptr},
    {"grey2rgb", imageop_grey2rgb, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void initimageop(void)
{
    // A negative result means the warning was raised as an exception, so the import stops before
    // the module is created.
    if (Ov_Ov3kWarningFlag &&
        OvErr_WarnEx(OvExc_DeprecationWarning, "the imageop module has been removed in Orvane 3.0",
                     2) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("imageop", imageop_methods, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    ImageopDict = OvModule_GetDict(m);
    // The static pointer is used long after this function returns, so it holds its own reference
    // to the dictionary.
    Ov_XINCREF(ImageopDict);
    ImageopError = OvErr_NewException("imageop.error", nullptr, nullptr);
    if (ImageopError != nullptr)
        OvDict_SetItemString(ImageopDict, "error", ImageopError);
}
