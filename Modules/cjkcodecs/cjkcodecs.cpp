// What the CJK codec modules share: the list of codec records that __create_codec accepts,
// getcodec, module initialisation (publishing the maps) and importing another module's maps.
#include "Modules/cjkcodecs/cjkcodecs.h"

#include <cstdio>
#include <cstring>

// Connects the codec modules to the code that builds codec objects. cjk_init_module records a
// module's codec list and publishes its maps as capsules; cjk_getcodec later wraps a matching
// record in a capsule and passes it to __create_codec, and cjk_import_map reads another module's
// published map. The list registry is shared by all modules and lets a codec pointer be checked by
// address.
OV_SOURCE_FILE("Modules\\cjkcodecs\\cjkcodecs");

namespace {

// The registered codec lists: one per CJK module, and room for a test's synthetic list.
constexpr int MAX_CODEC_LISTS = 16;
const MultibyteCodecDef *codec_lists[MAX_CODEC_LISTS];
int codec_list_count;

OvObject *new_codec_capsule(const void *p)
{
    return OvCapsule_New(const_cast<void *>(p), MULTIBYTECODEC_CAPSULE_NAME, nullptr);
}

}  // namespace

void cjk_register_codecs(const MultibyteCodecDef *list)
{
    // Registering the same list again changes nothing, so repeated initialisation uses no extra
    // slot.
    for (int i = 0; i < codec_list_count; i++)
        if (codec_lists[i] == list)
            return;
    // A list beyond MAX_CODEC_LISTS is not recorded, and cjk_is_registered_codec then answers
    // false for its records; raise the limit when adding more.
    if (codec_list_count < MAX_CODEC_LISTS)
        codec_lists[codec_list_count++] = list;
}

bool cjk_is_registered_codec(const void *codec)
{
    for (int i = 0; i < codec_list_count; i++)
        for (const MultibyteCodecDef *d = codec_lists[i]; d->encoding[0] != '\0'; d++)
            if (d == codec)
                return true;
    return false;
}

uint16_t cjk_find_pair(const MultibytePairEncodeRecord *table, int n, uint32_t key)
{
    int lo = 0, hi = n;
    // Narrows to the first record whose key is not below the wanted one; the table must be sorted
    // by ascending uniseq.
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (table[mid].uniseq < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals n when the table is empty or every key is smaller, so the bound is tested before
    // the read.
    if (lo < n && table[lo].uniseq == key)
        return table[lo].code;
    return NOCHAR;
}

OvObject *cjk_getcodec(CjkModule *mod, OvObject *encoding)
{
    if (!OvString_Check(encoding)) {
        OvErr_SetString(OvExc_TypeError, "encoding name must be a string.");
        return nullptr;
    }
    // Looked up on first use and then kept in the module record. A failure leaves it null, so the
    // next call tries again.
    if (mod->create_codec == nullptr) {
        OvObject *m = OvImport_ImportModuleNoBlock("_multibytecodec");
        if (m == nullptr)
            return nullptr;
        OvObject *f = OvObject_GetAttrString(m, "__create_codec");
        Ov_DECREF(m);
        if (f == nullptr)
            return nullptr;
        // The reference from the attribute lookup is kept here, hence no DECREF.
        mod->create_codec = f;
    }
    const char *name = OvString_AS_STRING(encoding);
    Ov_ssize_t len = OvString_GET_SIZE(encoding);
    const MultibyteCodecDef *codec = nullptr;
    // Comparing lengths first makes the match exact, even for a name with an embedded NUL. Case
    // matters.
    for (const MultibyteCodecDef *d = mod->codecs; d->encoding[0] != '\0'; d++)
        if ((Ov_ssize_t)strlen(d->encoding) == len && memcmp(d->encoding, name, len) == 0) {
            codec = d;
            break;
        }
    if (codec == nullptr) {
        OvErr_SetString(OvExc_LookupError, "no such codec is supported.");
        return nullptr;
    }
    OvObject *cap = new_codec_capsule(codec);
    if (cap == nullptr)
        return nullptr;
    OvObject *r = OvObject_CallFunctionObjArgs(mod->create_codec, cap, nullptr);
    Ov_DECREF(cap);
    return r;
}

void cjk_init_module(CjkModule *mod, OvMethodDef *methods)
{
    OvObject *m = Ov_InitModule4_64(mod->name, methods, nullptr, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // Done before the maps are published, so the codecs stay registered even if the loop below
    // stops early.
    cjk_register_codecs(mod->codecs);
    for (const MultibyteMapDef *h = mod->maps; h->charset[0] != '\0'; h++) {
        char mhname[256] = "__map_";
        // 6 is the length of "__map_", so charset ksx1001 is published as __map_ksx1001.
        // cjk_import_map must build the same name.
        snprintf(mhname + 6, sizeof mhname - 6, "%s", h->charset);
        OvObject *cap = new_codec_capsule(h);
        if (cap == nullptr || OvModule_AddObject(m, mhname, cap) == -1)
            break;
    }
}

int cjk_import_map(const char *modname, const char *charset, const void **encmap,
                   const void **decmap)
{
    OvObject *name = OvString_FromString(modname);
    if (name == nullptr)
        return -1;
    OvObject *mod = OvImport_Import(name);
    Ov_DECREF(name);
    if (mod == nullptr)
        return -1;
    char attr[256] = "__map_";
    snprintf(attr + 6, sizeof attr - 6, "%s", charset);
    OvObject *o = OvObject_GetAttrString(mod, attr);
    Ov_DECREF(mod);
    if (o == nullptr)
        return -1;
    // Codec and map capsules share one name, and a program can put any of them under this
    // attribute: only the record published for this charset, with the maps asked for, will do.
    const MultibyteMapDef *h =
        OvCapsule_IsValid(o, MULTIBYTECODEC_CAPSULE_NAME)
            ? (const MultibyteMapDef *)OvCapsule_GetPointer(o, MULTIBYTECODEC_CAPSULE_NAME)
            : nullptr;
    if (h == nullptr || h->charset == nullptr || strcmp(h->charset, charset) != 0 ||
        (encmap != nullptr && h->encmap == nullptr) ||
        (decmap != nullptr && h->decmap == nullptr)) {
        OvErr_SetString(OvExc_ValueError, "map data must be a Capsule.");
        Ov_DECREF(o);
        return -1;
    }
    // Outputs are written only after every check has passed, so a failed call leaves the caller's
    // pointers untouched.
    if (encmap != nullptr)
        *encmap = h->encmap;
    if (decmap != nullptr)
        *decmap = h->decmap;
    // The capsule only points at the record, so the copied map pointers do not depend on this
    // reference.
    Ov_DECREF(o);
    return 0;
}
