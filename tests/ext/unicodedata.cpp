// Test extension module "unicodedata": publishes the character-name lookup capsule with a few
// names, as the escape decoders expect it.
#include <string.h>
#include "Orvane.h"

namespace {

int lookup(void *, const char *name, int len, unsigned int *code)
{
    static const struct {
        const char *name;
        unsigned int code;
    } names[] = {
        {"LATIN SMALL LETTER A", 0x61},
        {"EURO SIGN", 0x20AC},
        {"GRINNING FACE", 0x1F600},
    };
    for (const auto &n : names) {
        if ((int)strlen(n.name) == len && memcmp(n.name, name, (size_t)len) == 0) {
            *code = n.code;
            return 1;
        }
    }
    return 0;
}

// The record: only its third member, the lookup, is used.
struct {
    void *size;
    void *getname;
    int (*getcode)(void *, const char *, int, unsigned int *);
} record = {nullptr, nullptr, lookup};

OvMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void initunicodedata(void)
{
    OvObject *m = Ov_InitModule4("unicodedata", no_methods, nullptr, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvModule_AddObject(m, "ucnhash_CAPI", OvCapsule_New(&record, "unicodedata.ucnhash_CAPI", nullptr));
}
