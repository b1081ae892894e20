// The zipimport module: importers for zip archives on the module search path. An archive's
// central directory is read once into a table of contents shared through
// _zip_directory_cache; members are read from the archive file, inflated through zlib when
// deflated, compiled in memory when they are source. Nothing is written beside the archive.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <utility>

#include "internal/core.h"
#include "internal/import.h"
#include "internal/modinit.h"
#include "ovarena.h"
#include "structmember.h"

// Finds modules inside a zip archive and turns their members into code, source text or raw data.
// Constructing an importer splits its path into an archive file and an inner prefix, then takes
// the archive's table of contents from the shared cache or builds it with read_directory. A lookup
// joins the prefix, the last part of the module name and each suffix of search_order, and tests
// the result against that table. Loading goes on to read_member for the bytes, and then to
// unmarshal_code or compile_source. The init function must have filled search_order and created
// the cache and the exception before an importer is used.
OV_SOURCE_FILE("Modules\\zipimport");

namespace {

// Replaces a held reference.
inline void replace(OvObject *&slot, OvObject *value)
{
    // The slot gets its new value before the old one is released, because releasing may run other
    // code that looks at the slot. The reference to value passes to the slot.
    OvObject *old = slot;
    slot = value;
    Ov_XDECREF(old);
}

// Member names and caller paths have each '/' turned into this character before any lookup, so
// table keys and lookup strings agree.
constexpr char SEP = '\\';
// Longest path in characters, without the NUL; buffers are therefore declared with at least one
// more.
constexpr size_t ZIP_PATH_MAX = 256;

// IS_SOURCE is 0 and cannot be tested with &; a candidate is source when IS_BYTECODE is absent.
enum { IS_SOURCE = 0, IS_BYTECODE = 1, IS_PACKAGE = 2 };

struct SearchOrder {
    const char *suffix;
    int flags;
};

// Filled at init from the -O flag: compiled members first, the optimised ones first under -O.
SearchOrder search_order[6];

OvObject *ZipImportError;
// Maps an archive path to the dict that read_directory returned for it. Importers on the same
// archive, whatever their prefix, hold the same dict, and a failed read stores nothing.
OvObject *zip_directory_cache;

// The three fields are owned references. They are null until tp_init has set them, so code that
// can run earlier, such as repr and dealloc, has to allow for null.
struct ZipImporter {
    OvObject_HEAD
    OvObject *archive;  // str: the archive file
    OvObject *prefix;   // str: the directory inside it, ending in SEP, or ""
    OvObject *files;    // dict: the table of contents
};

// ---- little-endian fields ----

inline uint32_t get_u32(const unsigned char *p)
{
    // Each byte is widened to 32 bits unsigned before the shift, since a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int. The bytes 50 4B 05 06 give 0x06054B50.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline unsigned get_u16(const unsigned char *p)
{
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
}

// ---- errors ----

void archive_error(const char *word, const char *archive)
{
    OvErr_Format(ZipImportError, "%s: %.200s", word, archive);
}

void cant_read(const char *archive)
{
    OvErr_Format(ZipImportError, "can't read Zip file: %.200s", archive);
}

// A short read: EOFError at the end of the file, else the stream's error.
void short_read(FILE *fp, const char *archive)
{
    if (feof(fp))
        OvErr_SetString(OvExc_EOFError, "EOF read where not expected");
    else
        OvErr_SetFromErrnoWithFilename(OvExc_IOError, archive);
}

// Closes the stream on every way out of a function, which is why the error returns below never
// call fclose. It must not be copied, or two destructors would close the same stream.
struct File {
    FILE *fp;
    explicit File(FILE *f) : fp(f) {}
    ~File()
    {
        if (fp != nullptr)
            fclose(fp);
    }
};

// ---- the central directory ----

// The table of contents of an archive: member name -> (full path, method, compressed size,
// size, offset of the local header, DOS time, DOS date, CRC-32).
OvObject *read_directory(const char *archive)
{
    // Beyond this length the path buffer built for each entry could not hold even the archive's
    // own name.
    if (strlen(archive) > ZIP_PATH_MAX) {
        OvErr_SetString(OvExc_OverflowError, "Zip path name is too long");
        return nullptr;
    }
    File f(_OvImport_OpenFile(archive, "rb"));
    if (f.fp == nullptr) {
        OvErr_Format(ZipImportError, "can't open Zip file: '%.200s'", archive);
        return nullptr;
    }
    unsigned char end[22];
    // The end record is expected in the very last 22 bytes, so an archive with a trailing comment
    // is not recognised. The seek fails for a file shorter than 22 bytes.
    if (fseek(f.fp, -22, SEEK_END) != 0) {
        cant_read(archive);
        return nullptr;
    }
    Ov_longlong header_position = ftello(f.fp);
    if (header_position < 0 || fread(end, 1, 22, f.fp) != 22) {
        cant_read(archive);
        return nullptr;
    }
    if (get_u32(end) != 0x06054B50) {
        archive_error("not a Zip file", archive);
        return nullptr;
    }
    // The record's 32-bit fields are widened to a signed 64-bit type so that the comparisons and
    // subtractions below cannot wrap around.
    Ov_longlong header_size = get_u32(end + 12);
    Ov_longlong header_offset = get_u32(end + 16);
    if (header_position < header_size) {
        archive_error("bad central directory size", archive);
        return nullptr;
    }
    if (header_position < header_offset) {
        archive_error("bad central directory offset", archive);
        return nullptr;
    }
    // After the three checks neither the directory position nor the archive start can be negative.
    if (header_position - header_size < header_offset) {
        archive_error("bad central directory size or offset", archive);
        return nullptr;
    }
    // The directory is taken to end where the end record begins. With the end record at 978, a
    // size of 100 and a recorded offset of 800, the directory is at 878 and the archive starts at
    // 78, after 78 bytes of other data.
    Ov_longlong directory = header_position - header_size;
    Ov_longlong archive_start = directory - header_offset;  // data may be prefixed to the archive
    OvObject *files = OvDict_New();
    if (files == nullptr)
        return nullptr;
    if (fseeko(f.fp, (off_t)directory, SEEK_SET) != 0) {
        cant_read(archive);
        Ov_DECREF(files);
        return nullptr;
    }
    unsigned count = 0;
    size_t archive_len = strlen(archive);
    for (;;) {
        unsigned char rec[46];
        // Only the signature is read first, because the record after the last entry is a different
        // and possibly shorter one. Any other signature ends the loop normally; the entry count in
        // the end record is not consulted.
        size_t got = fread(rec, 1, 4, f.fp);
        if (got != 4) {
            short_read(f.fp, archive);
            Ov_DECREF(files);
            return nullptr;
        }
        if (get_u32(rec) != 0x02014B50)
            break;
        if (fread(rec + 4, 1, 42, f.fp) != 42) {
            short_read(f.fp, archive);
            Ov_DECREF(files);
            return nullptr;
        }
        unsigned method = get_u16(rec + 10);
        unsigned dos_time = get_u16(rec + 12), dos_date = get_u16(rec + 14);
        uint32_t crc = get_u32(rec + 16);
        uint32_t data_size = get_u32(rec + 20), file_size = get_u32(rec + 24);
        unsigned name_size = get_u16(rec + 28);
        // The extra field and the comment follow the name and are not used, so their lengths are
        // only added up to be skipped.
        unsigned skip = get_u16(rec + 30) + get_u16(rec + 32);
        uint32_t file_offset = get_u32(rec + 42);
        // The recorded offset counts from the start of the archive, and member data comes before
        // the directory, so a larger value cannot be right. This has to be tested before
        // archive_start is added.
        if ((Ov_longlong)file_offset > header_offset) {
            archive_error("bad local header offset", archive);
            Ov_DECREF(files);
            return nullptr;
        }
        // From here on the offset is a position in the file itself, which read_member can seek to
        // directly. With the archive starting at 78, a recorded 40 becomes 118.
        file_offset += (uint32_t)archive_start;
        char name[ZIP_PATH_MAX + 1];
        // A name of 300 bytes keeps its first 256. With 10 bytes of extra field and comment, the
        // loop below then discards bytes 256 to 309, leaving the stream at the next record.
        unsigned keep = name_size > ZIP_PATH_MAX ? (unsigned)ZIP_PATH_MAX : name_size;
        if (fread(name, 1, keep, f.fp) != keep) {
            cant_read(archive);
            Ov_DECREF(files);
            return nullptr;
        }
        name[keep] = '\0';
        // The rest of a long name, the extra field and the comment, byte by byte.
        for (unsigned i = keep; i < name_size + skip; i++) {
            // Reading notices a file that ends too early, whereas a seek past the end would
            // succeed.
            if (getc(f.fp) == EOF) {
                cant_read(archive);
                Ov_DECREF(files);
                return nullptr;
            }
        }
        for (char *p = name; *p != '\0'; p++)
            if (*p == '/')
                *p = SEP;
        // archive, SEP, name, cut to ZIP_PATH_MAX characters
        char path[ZIP_PATH_MAX + 1];
        // With an archive path of 250 characters, the separator brings n to 251 and at most 5
        // characters of the name still fit. Only this display path is cut here; the table key
        // keeps the whole name buffer.
        size_t n = archive_len < ZIP_PATH_MAX ? archive_len : ZIP_PATH_MAX;
        memcpy(path, archive, n);
        if (n < ZIP_PATH_MAX)
            path[n++] = SEP;
        size_t rest = strlen(name);
        if (rest > ZIP_PATH_MAX - n)
            rest = ZIP_PATH_MAX - n;
        memcpy(path + n, name, rest);
        path[n + rest] = '\0';
        // The order of the items is a contract: read_member parses all eight in this order,
        // source_mtime takes items 5 and 6, and module_code takes item 0.
        OvObject *entry = Ov_BuildValue("sHIIkHHI", path, method, (unsigned)data_size,
                                        (unsigned)file_size, (Ov_ulong)file_offset, dos_time,
                                        dos_date, (unsigned)crc);
        OvObject *key = entry == nullptr ? nullptr : OvString_InternFromString(name);
        // A failure to build the entry or the key is folded into the same error path as a failed
        // insert. The dict holds its own references, so both locals are released either way. When
        // a name occurs twice the later record replaces the earlier one, though count includes
        // both.
        int err = key == nullptr ? -1 : OvDict_SetItem(files, key, entry);
        Ov_XDECREF(key);
        Ov_XDECREF(entry);
        if (err < 0) {
            Ov_DECREF(files);
            return nullptr;
        }
        count++;
    }
    if (Ov_VerboseFlag)
        OvSys_WriteStderr("# zipimport: found %u names in %.200s\n", count, archive);
    return files;
}

// ---- reading members ----

// zlib.decompress, looked up for every compressed member; null when zlib cannot be had.
OvObject *get_decompress_func()
{
    // If zlib itself sits compressed in an archive, importing it comes back here through
    // read_member. The flag breaks that recursion by returning null with no exception set; the
    // caller raises its own.
    static bool importing = false;
    if (importing)
        return nullptr;  // zlib's own import needs a member inflated
    importing = true;
    OvObject *zlib = OvImport_ImportModuleNoBlock("zlib");
    importing = false;
    OvObject *decompress = nullptr;
    if (zlib != nullptr) {
        decompress = OvObject_GetAttrString(zlib, "decompress");
        Ov_DECREF(zlib);
    }
    // The import or attribute error is dropped because read_member reports a missing zlib as
    // ZipImportError.
    if (decompress == nullptr)
        OvErr_Clear();
    if (Ov_VerboseFlag)
        OvSys_WriteStderr("# zipimport: zlib %s\n", zlib != nullptr ? "available" : "UNAVAILABLE");
    return decompress;
}

// Returns a new string with the member's uncompressed bytes, or null with an exception set. The
// archive is opened anew for each call, so no stream is held between reads.
OvObject *read_member(const char *archive, OvObject *entry)
{
    const char *datapath;
    unsigned short method, dos_time, dos_date;
    Ov_ssize_t data_size, file_size;
    Ov_long file_offset;
    unsigned int crc;
    // The table can be reached from Orvane code through _files and the cache, so an entry may hold
    // something other than what read_directory stored. The parse checks its shape and the code
    // below checks the sizes.
    if (!OvArg_ParseTuple(entry, "sHnnlHHI", &datapath, &method, &data_size, &file_size,
                          &file_offset, &dos_time, &dos_date, &crc))
        return nullptr;
    if (data_size < 0) {
        OvErr_SetString(ZipImportError, "negative data size");
        return nullptr;
    }
    File f(_OvImport_OpenFile(archive, "rb"));
    if (f.fp == nullptr) {
        OvErr_Format(OvExc_IOError, "zipimport: can not open file %s", archive);
        return nullptr;
    }
    if (fseeko(f.fp, (off_t)file_offset, SEEK_SET) != 0) {
        cant_read(archive);
        return nullptr;
    }
    unsigned char header[30];
    if (fread(header, 1, 30, f.fp) != 30) {
        short_read(f.fp, archive);
        return nullptr;
    }
    if (get_u32(header) != 0x04034B50) {
        archive_error("bad local file header", archive);
        return nullptr;
    }
    // The name and extra field lengths are taken from the local header, since its extra field may
    // differ in length from the one in the central directory. For a header at 118 with an 8-byte
    // name and no extra field, the data starts at 118 + 30 + 8 = 156.
    Ov_longlong offset = (Ov_longlong)file_offset + 30 + get_u16(header + 26) + get_u16(header + 28);
    if (offset > 0x7FFFFFFF) {
        archive_error("bad local file header size", archive);
        return nullptr;
    }
    // One less than the largest 32-bit signed value, which leaves room for the byte added to
    // compressed data.
    if (data_size > 0x7FFFFFFE) {
        OvErr_NoMemory();
        return nullptr;
    }
    // Sizes come from the archive: data that does not lie within the file is a short read,
    // found before any buffer is allocated for it.
    if (fseek(f.fp, 0, SEEK_END) != 0) {
        cant_read(archive);
        return nullptr;
    }
    Ov_longlong file_length = ftello(f.fp);
    if (file_length < 0 || offset + data_size > file_length) {
        OvErr_SetString(OvExc_IOError, "zipimport: can't read data");
        return nullptr;
    }
    // Method 0 means stored, and the buffer is then exactly the result. Every other method is
    // passed to zlib as a deflated stream.
    Ov_ssize_t bytes_size = method == 0 ? data_size : data_size + 1;
    // The string is created without contents and filled in place. It may be written to only
    // because nothing else has a reference to it yet.
    OvObject *raw = OvString_FromStringAndSize(nullptr, bytes_size);
    if (raw == nullptr)
        return nullptr;
    char *buf = OvString_AS_STRING(raw);
    if (fseeko(f.fp, (off_t)offset, SEEK_SET) != 0) {
        Ov_DECREF(raw);
        cant_read(archive);
        return nullptr;
    }
    if ((Ov_ssize_t)fread(buf, 1, (size_t)data_size, f.fp) != data_size) {
        Ov_DECREF(raw);
        OvErr_SetString(OvExc_IOError, "zipimport: can't read data");
        return nullptr;
    }
    if (method == 0)
        return raw;
    buf[data_size] = 'Z';  // the inflater wants one byte beyond a raw stream
    OvObject *decompress = get_decompress_func();
    if (decompress == nullptr) {
        Ov_DECREF(raw);
        OvErr_SetString(ZipImportError, "can't decompress data; zlib not available");
        return nullptr;
    }
    // The negative window size tells zlib to expect a raw deflate stream, without the zlib header
    // and checksum, which is how zip stores it. If the call fails, data is null and zlib's own
    // exception goes to the caller.
    OvObject *data = OvObject_CallFunction(decompress, "Oi", raw, -15);
    Ov_DECREF(decompress);
    Ov_DECREF(raw);
    return data;
}

// ---- code from members ----

// A DOS time and date as a time of the host's local zone.
time_t dos_time_to_time(unsigned dos_time, unsigned dos_date)
{
    struct tm stm;
    memset(&stm, 0, sizeof stm);
    // Five bits hold the seconds in steps of two, so an odd second cannot be represented;
    // unmarshal_code allows for that.
    stm.tm_sec = (int)(dos_time & 0x1F) * 2;
    // A time of 0x6C20 shifted right by 5 is 0x361, whose low six bits give minute 33; shifted
    // right by 11 it gives hour 13.
    stm.tm_min = (int)(dos_time >> 5) & 0x3F;
    stm.tm_hour = (int)(dos_time >> 11) & 0x1F;
    stm.tm_mday = (int)(dos_date & 0x1F);
    // DOS months run from 1, tm_mon from 0.
    stm.tm_mon = (int)((dos_date >> 5) & 0x0F) - 1;
    // DOS years count from 1980 and tm_year from 1900, so a field of 30 becomes 110.
    stm.tm_year = (int)(dos_date >> 9) + 80;
    // A negative value leaves it to mktime to work out whether daylight saving time applied.
    stm.tm_isdst = -1;
    return mktime(&stm);
}

// The time of the source member beside a compiled one (name without its last character),
// or 0 when there is none.
time_t source_mtime(ZipImporter *self, const char *path)
{
    size_t len = strlen(path);
    if (len == 0)
        return 0;
    // Dropping one character turns both mod.ovc and mod.ovo into mod.ov, the key of the source
    // member.
    OvObject *key = OvString_FromStringAndSize(path, (Ov_ssize_t)len - 1);
    if (key == nullptr) {
        OvErr_Clear();
        return 0;
    }
    // The entry is borrowed from the table and must not be released; only the key is.
    OvObject *entry = OvDict_GetItem(self->files, key);
    Ov_DECREF(key);
    if (entry == nullptr || !OvTuple_Check(entry) || OvTuple_GET_SIZE(entry) != 8)
        return 0;
    unsigned t = (unsigned)OvInt_AsLong(OvTuple_GET_ITEM(entry, 5));
    unsigned d = (unsigned)OvInt_AsLong(OvTuple_GET_ITEM(entry, 6));
    // One test after both conversions is enough, as an error from either is still pending here. An
    // unreadable time counts as no source time at all.
    if (OvErr_Occurred()) {
        OvErr_Clear();
        return 0;
    }
    return dos_time_to_time(t, d);
}

// A compiled member's code, or None when its magic or time does not fit (the next candidate
// is tried then).
OvObject *unmarshal_code(const char *pathname, OvObject *data, time_t mtime)
{
    const unsigned char *buf = (const unsigned char *)OvString_AS_STRING(data);
    Ov_ssize_t size = OvString_GET_SIZE(data);
    // The header is four bytes of magic number and four of source time. A shorter member is an
    // error that ends the search, unlike a mismatch, which returns None.
    if (size < 8) {
        OvErr_SetString(ZipImportError, "bad ovc data");
        return nullptr;
    }
    if (get_u32(buf) != (uint32_t)OvImport_GetMagicNumber()) {
        if (Ov_VerboseFlag)
            OvSys_WriteStderr("# %s has bad magic\n", pathname);
        Ov_RETURN_NONE;
    }
    // A zero mtime means there is no source member to compare with, so the stored time is accepted
    // as it is.
    if (mtime != 0) {
        long long stored = get_u32(buf + 4);
        long long diff = stored - (long long)mtime;
        // A source saved at second 31 appears in the archive as 30, while the compiled file may
        // have recorded 31; that difference of 1 passes and a difference of 2 does not. Both
        // values are 64-bit signed so that the difference can be negative.
        if (diff > 1 || diff < -1) {
            if (Ov_VerboseFlag)
                OvSys_WriteStderr("# %s has bad mtime\n", pathname);
            Ov_RETURN_NONE;
        }
    }
    OvObject *code = OvMarshal_ReadObjectFromString((const char *)buf + 8, size - 8);
    if (code == nullptr)
        return nullptr;
    if (!OvCode_Check(code)) {
        Ov_DECREF(code);
        OvErr_Format(OvExc_TypeError, "compiled module %.200s is not a code object", pathname);
        return nullptr;
    }
    return code;
}

// Source text up to its first NUL, line ends made LF, one LF appended, compiled as a module.
OvObject *compile_source(const char *pathname, OvObject *data)
{
    const char *src = OvString_AS_STRING(data);
    size_t len = strlen(src);
    // Line end conversion never makes the text longer, so the two extra bytes are enough for the
    // appended LF and the NUL.
    char *buf = (char *)OvMem_Malloc(len + 2);
    if (buf == nullptr) {
        OvErr_SetString(OvExc_MemoryError, "zipimport: no memory to allocate source buffer");
        return nullptr;
    }
    char *q = buf;
    for (size_t i = 0; i < len; i++) {
        // CR LF and a lone CR each become one LF: "a\r\nb\rc" comes out as "a\nb\nc\n". Looking at
        // src[i + 1] is allowed even on the last character, where it reads the terminating NUL.
        if (src[i] == '\r') {
            *q++ = '\n';
            if (src[i + 1] == '\n')
                i++;
        } else {
            *q++ = src[i];
        }
    }
    *q++ = '\n';
    *q = '\0';
    OvObject *code = nullptr;
    // The syntax tree lives in the arena, so the arena is freed only after compilation is done.
    // When parsing or compiling fails, code stays null and the exception already set is left for
    // the caller.
    OvArena *arena = OvArena_New();
    if (arena != nullptr) {
        OvAST_mod mod = OvParser_ASTFromString(buf, pathname, Ov_file_input, nullptr, arena);
        if (mod != nullptr)
            code = (OvObject *)OvAST_Compile(mod, pathname, nullptr, arena);
        OvArena_Free(arena);
    }
    OvMem_Free(buf);
    return code;
}

// The last component of a dotted name.
const char *subname(const char *fullname)
{
    // For "a.b.c" this points at "c" inside the argument itself, so the result is valid only as
    // long as fullname is.
    const char *dot = strrchr(fullname, '.');
    return dot == nullptr ? fullname : dot + 1;
}

// prefix + last component into path (room for the longest suffix); false: "path too long".
bool make_path(ZipImporter *self, const char *fullname, char *path, size_t *len)
{
    const char *prefix = OvString_AsString(self->prefix);
    if (prefix == nullptr)
        return false;
    const char *name = subname(fullname);
    size_t plen = strlen(prefix), nlen = strlen(name);
    // The longest suffix, "\\__init__.ovc", has 13 characters. Whatever passes this test leaves
    // room for any suffix and the NUL, so callers can use strcpy without a further check.
    if (plen + nlen + 13 >= ZIP_PATH_MAX) {
        OvErr_SetString(ZipImportError, "path too long");
        return false;
    }
    // Parent packages in the dotted name are ignored: a submodule is looked up by an importer
    // whose prefix already names the parent's directory. For prefix "pkg\\" and name "pkg.mod" the
    // path is "pkg\\mod".
    memcpy(path, prefix, plen);
    memcpy(path + plen, name, nlen + 1);
    *len = plen + nlen;
    return true;
}

// Returns a borrowed entry. Null has two meanings, not in the table or an exception while making
// the key, and callers tell them apart with OvErr_Occurred.
OvObject *toc_entry(ZipImporter *self, const char *name)
{
    OvObject *key = OvString_FromString(name);
    if (key == nullptr)
        return nullptr;
    OvObject *entry = OvDict_GetItem(self->files, key);
    Ov_DECREF(key);
    return entry;
}

enum ModuleKind { MI_ERROR, MI_NOT_FOUND, MI_MODULE, MI_PACKAGE };

// Answers from the table of contents alone, without reading a member, so a module reported as
// found may still fail to load.
ModuleKind find_module_kind(ZipImporter *self, const char *fullname)
{
    char path[ZIP_PATH_MAX + 1];
    size_t len;
    if (!make_path(self, fullname, path, &len))
        return MI_ERROR;
    for (const SearchOrder &zso : search_order) {
        // Each suffix is written at the same place and overwrites the one before. Package forms
        // come first in search_order, so a package wins over a plain module of the same name.
        strcpy(path + len, zso.suffix);
        if (toc_entry(self, path) != nullptr)
            return (zso.flags & IS_PACKAGE) ? MI_PACKAGE : MI_MODULE;
        if (OvErr_Occurred())
            return MI_ERROR;
    }
    return MI_NOT_FOUND;
}

// The code of a module: the first candidate member that gives code (or an error).
OvObject *module_code(ZipImporter *self, const char *fullname, bool *p_package,
                      OvObject **p_modpath)
{
    // The code returned is a new reference, but *p_modpath is borrowed from the table entry and is
    // set only on success. Callers must take their own reference before running anything that
    // could change the table.
    char path[ZIP_PATH_MAX + 1];
    size_t len;
    if (!make_path(self, fullname, path, &len))
        return nullptr;
    const char *archive = OvString_AsString(self->archive);
    if (archive == nullptr)
        return nullptr;
    for (const SearchOrder &zso : search_order) {
        strcpy(path + len, zso.suffix);
        if (Ov_VerboseFlag > 1)
            OvSys_WriteStderr("# trying %s%c%s\n", archive, SEP, path);
        OvObject *entry = toc_entry(self, path);
        if (entry == nullptr) {
            if (OvErr_Occurred())
                return nullptr;
            continue;
        }
        bool bytecode = (zso.flags & IS_BYTECODE) != 0;
        // The source time matters only for compiled candidates; compile_source has no use for it.
        time_t mtime = bytecode ? source_mtime(self, path) : 0;
        // This is set before the candidate is known to be usable and is overwritten if the search
        // moves on, so it is meaningful only when code is returned.
        if (p_package != nullptr)
            *p_package = (zso.flags & IS_PACKAGE) != 0;
        OvObject *modpath = OvTuple_GetItem(entry, 0);
        const char *modname = modpath == nullptr ? nullptr : OvString_AsString(modpath);
        if (modname == nullptr)
            return nullptr;
        OvObject *data = read_member(archive, entry);
        if (data == nullptr)
            return nullptr;
        OvObject *code = bytecode ? unmarshal_code(modname, data, mtime)
                                  : compile_source(modname, data);
        Ov_DECREF(data);
        // None marks a stale or foreign compiled member. With an outdated mod.ovc and no mod.ovo,
        // the loop goes on to compile mod.ov. A null result is a real error and is returned at
        // once, without trying the remaining candidates.
        if (code == Ov_None) {
            Ov_DECREF(code);
            continue;
        }
        if (code != nullptr && p_modpath != nullptr)
            *p_modpath = modpath;
        return code;
    }
    OvErr_Format(ZipImportError, "can't find module '%.200s'", fullname);
    return nullptr;
}

// ---- the importer type ----

int zipimporter_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    ZipImporter *self = (ZipImporter *)op;
    const char *given;
    if (!_OvArg_NoKeywords("zipimporter()", kwds))
        return -1;
    if (!OvArg_ParseTuple(args, "s:zipimporter", &given))
        return -1;
    size_t len = strlen(given);
    if (len == 0) {
        OvErr_SetString(ZipImportError, "archive path is empty");
        return -1;
    }
    // Together with the check for an empty path, this limits the copy below to 255 characters.
    if (len >= ZIP_PATH_MAX) {
        OvErr_SetString(ZipImportError, "archive path too long");
        return -1;
    }
    char buf[ZIP_PATH_MAX + 2];
    strcpy(buf, given);
    for (char *p = buf; *p != '\0'; p++)
        if (*p == '/')
            *p = SEP;
    // The longest leading part that is an existing file is the archive; the rest is the
    // prefix inside it.
    const char *archive = nullptr;
    char *cut = nullptr;
    for (;;) {
        struct stat st;
        // For "lib\\a.zip\\pkg\\sub" the first two tries fail and cut the path before "sub" and
        // then before "pkg"; the third finds "lib\\a.zip". Anything that exists ends the loop, and
        // a directory leaves archive null.
        if (_OvImport_Stat(buf, &st) == 0) {
            if (S_ISREG(st.st_mode))
                archive = buf;
            break;
        }
        // The next separator is searched for before the previous cut is restored, otherwise the
        // same one would be found again. Restoring it keeps the whole remainder, "pkg\\sub" in the
        // example, in one piece after the final cut.
        char *p = strrchr(buf, SEP);
        if (cut != nullptr)
            *cut = SEP;
        if (p == nullptr)
            break;
        *p = '\0';
        cut = p;
    }
    if (archive == nullptr) {
        OvErr_SetString(ZipImportError, "not a Zip file");
        return -1;
    }
    // The cached dict is a borrowed reference, so the branch that finds one adds a reference. The
    // branch that reads the archive already owns one, and the cache takes its own.
    OvObject *files = OvDict_GetItemString(zip_directory_cache, archive);
    if (files == nullptr) {
        files = read_directory(archive);
        if (files == nullptr)
            return -1;
        if (OvDict_SetItemString(zip_directory_cache, archive, files) != 0) {
            Ov_DECREF(files);
            return -1;
        }
    } else {
        Ov_INCREF(files);
    }
    // The helper is used because __init__ may run again on an object whose fields are already set.
    replace(self->files, files);
    OvObject *archive_str = OvString_FromString(archive);
    if (archive_str == nullptr)
        return -1;
    replace(self->archive, archive_str);
    char prefix[ZIP_PATH_MAX + 2] = "";
    if (cut != nullptr) {
        strcpy(prefix, cut + 1);
        size_t plen = strlen(prefix);
        // The closing separator lets make_path append the module name directly. A path that ends
        // right after the archive leaves the prefix empty, and no separator is added.
        if (plen > 0 && prefix[plen - 1] != SEP) {
            prefix[plen] = SEP;
            prefix[plen + 1] = '\0';
        }
    }
    OvObject *prefix_str = OvString_FromString(prefix);
    if (prefix_str == nullptr)
        return -1;
    replace(self->prefix, prefix_str);
    return 0;
}

void zipimporter_dealloc(OvObject *op)
{
    ZipImporter *self = (ZipImporter *)op;
    // The object leaves the collector's list before its fields are released, so that a collection
    // started by a release cannot visit it half torn down.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(self->archive);
    Ov_XDECREF(self->prefix);
    Ov_XDECREF(self->files);
    Ov_TYPE(op)->tp_free(op);
}

int zipimporter_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    // Only the dict is visited; the other two fields are strings, which cannot be part of a
    // reference cycle.
    Ov_VISIT(((ZipImporter *)op)->files);
    return 0;
}

OvObject *zipimporter_repr(OvObject *op)
{
    ZipImporter *self = (ZipImporter *)op;
    char buf[500];
    const char *archive = "???";
    const char *prefix = nullptr;
    if (self->archive != nullptr && OvString_Check(self->archive))
        archive = OvString_AsString(self->archive);
    if (self->prefix != nullptr && OvString_Check(self->prefix))
        prefix = OvString_AsString(self->prefix);
    if (prefix != nullptr && *prefix != '\0')
        OvOS_snprintf(buf, sizeof buf, "<zipimporter object \"%.300s%c%.150s\">", archive, SEP,
                      prefix);
    else
        OvOS_snprintf(buf, sizeof buf, "<zipimporter object \"%.300s\">", archive);
    return OvString_FromString(buf);
}

OvObject *zipimporter_find_module(OvObject *op, OvObject *args)
{
    const char *fullname;
    OvObject *path = nullptr;
    if (!OvArg_ParseTuple(args, "s|O:zipimporter.find_module", &fullname, &path))
        return nullptr;
    ModuleKind kind = find_module_kind((ZipImporter *)op, fullname);
    if (kind == MI_ERROR)
        return nullptr;
    // Not finding a module is an ordinary answer here, so None is returned, while load_module
    // raises for the same case.
    if (kind == MI_NOT_FOUND)
        Ov_RETURN_NONE;
    Ov_INCREF(op);
    return op;
}

OvObject *zipimporter_load_module(OvObject *op, OvObject *args)
{
    ZipImporter *self = (ZipImporter *)op;
    const char *fullname;
    if (!OvArg_ParseTuple(args, "s:zipimporter.load_module", &fullname))
        return nullptr;
    bool package = false;
    OvObject *modpath = nullptr;
    OvObject *code = module_code(self, fullname, &package, &modpath);
    if (code == nullptr)
        return nullptr;
    Ov_INCREF(modpath);  // the table of contents could change while the body runs
    // The module is registered and given __loader__, and __path__ for a package, before its body
    // runs, because the body may import its own submodules and needs them then.
    OvObject *mod = OvImport_AddModule(fullname);
    OvObject *result = nullptr;
    if (mod != nullptr) {
        OvObject *dict = OvModule_GetDict(mod);
        bool ok = OvDict_SetItemString(dict, "__loader__", op) == 0;
        if (ok && package) {
            // For archive "a.zip", prefix "pkg\\" and module "pkg.sub" this gives
            // "a.zip\\pkg\\sub". An importer created for that path gets the prefix "pkg\\sub\\"
            // and so finds the submodules.
            OvObject *pkgpath = OvString_FromFormat("%s%c%s%s", OvString_AsString(self->archive),
                                                    SEP, OvString_AsString(self->prefix),
                                                    subname(fullname));
            OvObject *list = pkgpath == nullptr ? nullptr : Ov_BuildValue("[O]", pkgpath);
            Ov_XDECREF(pkgpath);
            ok = list != nullptr && OvDict_SetItemString(dict, "__path__", list) == 0;
            Ov_XDECREF(list);
        }
        if (ok) {
            result = OvImport_ExecCodeModuleEx(fullname, code, OvString_AsString(modpath));
            if (result != nullptr && Ov_VerboseFlag)
                OvSys_WriteStderr("import %s # loaded from Zip %s\n", fullname,
                                  OvString_AsString(modpath));
        }
    }
    Ov_DECREF(code);
    Ov_DECREF(modpath);
    return result;
}

OvObject *zipimporter_get_data(OvObject *op, OvObject *args)
{
    ZipImporter *self = (ZipImporter *)op;
    const char *given;
    if (!OvArg_ParseTuple(args, "s:zipimporter.get_data", &given))
        return nullptr;
    if (strlen(given) >= ZIP_PATH_MAX) {
        OvErr_SetString(ZipImportError, "path too long");
        return nullptr;
    }
    char buf[ZIP_PATH_MAX + 1];
    strcpy(buf, given);
    for (char *p = buf; *p != '\0'; p++)
        if (*p == '/')
            *p = SEP;
    const char *archive = OvString_AsString(self->archive);
    if (archive == nullptr)
        return nullptr;
    const char *path = buf;
    size_t alen = strlen(archive);
    // A path may be given in full or relative to the archive's root: with archive "a.zip",
    // "a.zip\\pkg\\data.txt" becomes "pkg\\data.txt". Requiring a separator after the match keeps
    // "a.zipx\\data" from being shortened. The importer's prefix is not added.
    if (strlen(path) > alen && strncmp(path, archive, alen) == 0 && path[alen] == SEP)
        path += alen + 1;
    OvObject *entry = toc_entry(self, path);
    if (entry == nullptr) {
        if (!OvErr_Occurred()) {
            // No system call has failed at this point, so errno is set by hand to give the IOError
            // its usual "no such file" form.
            errno = ENOENT;
            OvErr_SetFromErrnoWithFilename(OvExc_IOError, path);
        }
        return nullptr;
    }
    return read_member(archive, entry);
}

OvObject *zipimporter_get_code(OvObject *op, OvObject *args)
{
    const char *fullname;
    if (!OvArg_ParseTuple(args, "s:zipimporter.get_code", &fullname))
        return nullptr;
    return module_code((ZipImporter *)op, fullname, nullptr, nullptr);
}

OvObject *zipimporter_get_source(OvObject *op, OvObject *args)
{
    ZipImporter *self = (ZipImporter *)op;
    const char *fullname;
    if (!OvArg_ParseTuple(args, "s:zipimporter.get_source", &fullname))
        return nullptr;
    // The module is first looked up in any form, which separates an unknown module, an error, from
    // one that has only compiled members, for which None is returned.
    ModuleKind kind = find_module_kind(self, fullname);
    if (kind == MI_ERROR)
        return nullptr;
    if (kind == MI_NOT_FOUND) {
        OvErr_Format(ZipImportError, "can't find module '%.200s'", fullname);
        return nullptr;
    }
    char path[ZIP_PATH_MAX + 1];
    size_t len;
    if (!make_path(self, fullname, path, &len))
        return nullptr;
    strcpy(path + len, kind == MI_PACKAGE ? "\\__init__.ov" : ".ov");
    OvObject *entry = toc_entry(self, path);
    if (entry == nullptr) {
        if (OvErr_Occurred())
            return nullptr;
        Ov_RETURN_NONE;
    }
    // The text is returned as stored, without the line end changes that compile_source makes.
    return read_member(OvString_AsString(self->archive), entry);
}

OvObject *zipimporter_get_filename(OvObject *op, OvObject *args)
{
    const char *fullname;
    if (!OvArg_ParseTuple(args, "s:zipimporter.get_filename", &fullname))
        return nullptr;
    OvObject *modpath = nullptr;
    // The code is loaded only to learn which candidate would really be used: if mod.ovc is
    // outdated, the answer is the path of mod.ov.
    OvObject *code = module_code((ZipImporter *)op, fullname, nullptr, &modpath);
    if (code == nullptr)
        return nullptr;
    Ov_INCREF(modpath);
    Ov_DECREF(code);
    return modpath;
}

OvObject *zipimporter_is_package(OvObject *op, OvObject *args)
{
    const char *fullname;
    if (!OvArg_ParseTuple(args, "s:zipimporter.is_package", &fullname))
        return nullptr;
    ModuleKind kind = find_module_kind((ZipImporter *)op, fullname);
    if (kind == MI_ERROR)
        return nullptr;
    if (kind == MI_NOT_FOUND) {
        OvErr_Format(ZipImportError, "can't find module '%.200s'", fullname);
        return nullptr;
    }
    return OvBool_FromLong(kind == MI_PACKAGE);
}

OvMethodDef zipimporter_methods[] = {
    {"find_module", zipimporter_find_module, METH_VARARGS,
     "find_module(fullname, path=None) -> self or None.\n\n"
     "Search for a module specified by 'fullname'. 'fullname' must be the\n"
     "fully qualified (dotted) module name. It returns the zipimporter\n"
     "instance itself if the module was found, or None if it wasn't.\n"
     "The optional 'path' argument is ignored -- it's there for compatibility\n"
     "with the importer protocol."},
    {"load_module", zipimporter_load_module, METH_VARARGS,
     "load_module(fullname) -> module.\n\n"
     "Load the module specified by 'fullname'. 'fullname' must be the\n"
     "fully qualified (dotted) module name. It returns the imported\n"
     "module, or raises ZipImportError if it wasn't found."},
    {"get_data", zipimporter_get_data, METH_VARARGS,
     "get_data(pathname) -> string with file data.\n\n"
     "Return the data associated with 'pathname'. Raise IOError if\n"
     "the file wasn't found."},
    {"get_code", zipimporter_get_code, METH_VARARGS,
     "get_code(fullname) -> code object.\n\n"
     "Return the code object for the specified module. Raise ZipImportError\n"
     "if the module couldn't be found."},
    {"get_source", zipimporter_get_source, METH_VARARGS,
     "get_source(fullname) -> source string.\n\n"
     "Return the source code for the specified module. Raise ZipImportError\n"
     "if the module couldn't be found, return None if the archive does\n"
     "contain the module, but has no source for it."},
    {"get_filename", zipimporter_get_filename, METH_VARARGS,
     "get_filename(fullname) -> filename string.\n\n"
     "Return the filename for the specified module."},
    {"is_package", zipimporter_is_package, METH_VARARGS,
     "is_package(fullname) -> bool.\n\n"
     "Return True if the module specified by fullname is a package.\n"
     "Raise ZipImportError if the module couldn't be found."},
    {nullptr, nullptr, 0, nullptr},
};

// READONLY stops the attributes from being rebound, but _files is the very dict the cache holds,
// so changes to its contents are seen by every importer sharing it.
OvMemberDef zipimporter_members[] = {
    {"archive", T_OBJECT, offsetof(ZipImporter, archive), READONLY, nullptr},
    {"prefix", T_OBJECT, offsetof(ZipImporter, prefix), READONLY, nullptr},
    {"_files", T_OBJECT, offsetof(ZipImporter, files), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The collector flag, the traverse function and OvObject_GC_Del belong together: a collected
// object has to be freed by the matching function.
OvTypeObject ZipImporter_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "zipimport.zipimporter",
    .tp_basicsize = sizeof(ZipImporter),
    .tp_itemsize = 0,
    .tp_dealloc = zipimporter_dealloc,
    .tp_repr = zipimporter_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "zipimporter(archivepath) -> zipimporter object\n\n"
              "Create a new zipimporter instance. 'archivepath' must be a path to\n"
              "a zipfile, or to a specific path inside a zipfile. For example, it can be\n"
              "'\\tmp\\myimport.zip', or '\\tmp\\myimport.zip\\mydirectory', if mydirectory is a\n"
              "valid directory inside the archive.\n\n"
              "'ZipImportError is raised if 'archivepath' doesn't point to a valid Zip\n"
              "archive.\n\n"
              "The 'archive' attribute of zipimporter objects contains the name of the\n"
              "zipfile targeted.",
    .tp_traverse = zipimporter_traverse,
    .tp_methods = zipimporter_methods,
    .tp_members = zipimporter_members,
    .tp_init = zipimporter_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_GC_Del,
};

const char zipimport_doc[] =
    "zipimport provides support for importing Orvane modules from Zip archives.\n\n"
    "This module exports three objects:\n"
    "- zipimporter: a class; its constructor takes a path to a Zip archive.\n"
    "- ZipImportError: exception raised by zipimporter objects. It's a\n"
    "  subclass of ImportError, so it can be caught as ImportError, too.\n"
    "- _zip_directory_cache: a dict, mapping archive paths to zip directory\n"
    "  info dicts, as used in zipimporter._files.\n\n"
    "It is usually not needed to use the zipimport module explicitly; it is\n"
    "used by the builtin import mechanism for sys.path items that are paths\n"
    "to Zip archives.";

}  // namespace

extern "C" void initzipimport(void)
{
    if (OvType_Ready(&ZipImporter_Type) < 0)
        return;
    // Source comes last in each group of three, so it is compiled only when no compiled member
    // fits.
    const SearchOrder compiled_first[6] = {
        {"\\__init__.ovc", IS_PACKAGE | IS_BYTECODE}, {"\\__init__.ovo", IS_PACKAGE | IS_BYTECODE},
        {"\\__init__.ov", IS_PACKAGE},               {".ovc", IS_BYTECODE},
        {".ovo", IS_BYTECODE},                       {".ov", IS_SOURCE},
    };
    // The whole table is copied before any swap, so running the init function a second time does
    // not swap the pairs back.
    memcpy(search_order, compiled_first, sizeof search_order);
    if (Ov_OptimizeFlag) {
        std::swap(search_order[0], search_order[1]);
        std::swap(search_order[3], search_order[4]);
    }
    OvObject *m = Ov_InitModule4_64("zipimport", nullptr, zipimport_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    ZipImportError = OvErr_NewException("zipimport.ZipImportError", OvExc_ImportError, nullptr);
    if (ZipImportError == nullptr)
        return;
    // One reference is for the module to take over, the other stays with the static variable used
    // by the error paths.
    Ov_INCREF(ZipImportError);
    if (OvModule_AddObject(m, "ZipImportError", ZipImportError) < 0)
        return;
    Ov_INCREF(&ZipImporter_Type);
    if (OvModule_AddObject(m, "zipimporter", (OvObject *)&ZipImporter_Type) < 0)
        return;
    OvObject *cache = OvDict_New();
    if (cache == nullptr)
        return;
    // A repeated init releases the earlier cache before the new one takes its place.
    Ov_XDECREF(zip_directory_cache);
    zip_directory_cache = cache;
    // The static variable and the module each own a reference, so the importers keep working on
    // this dict even if the module attribute is rebound or deleted.
    Ov_INCREF(cache);
    OvModule_AddObject(m, "_zip_directory_cache", cache);
}
