// The records shared by the multibyte codec engine (_multibytecodec) and the CJK codec modules:
// the codec description, the per-object state, the status values and the object layouts.
#ifndef HALVET_CJK_MULTIBYTECODEC_H
#define HALVET_CJK_MULTIBYTECODEC_H

#include "internal/core.h"

#include <cstdint>

// Eight bytes that each codec uses as it likes (HZ: a 32-bit mode; ISO-2022: designations and
// a flag byte). Encoder and decoder of one codec agree on the layout.
union MultibyteCodecState {
    unsigned char c[8];
    uint32_t i;
    uint64_t all;
};
static_assert(sizeof(MultibyteCodecState) == 8);

// What encode, decode and encreset report.
typedef Ov_ssize_t MultibyteCodecStatus;
constexpr MultibyteCodecStatus MBERR_OK = 0;
constexpr MultibyteCodecStatus MBERR_TOOSMALL = -1;  // output buffer too small
constexpr MultibyteCodecStatus MBERR_TOOFEW = -2;    // input ends inside a sequence
constexpr MultibyteCodecStatus MBERR_INTERNAL = -3;  // internal error

// Encoding flags.
constexpr int MBENC_FLUSH = 1;  // the input is final
constexpr int MBENC_RESET = 2;  // call encreset after the input
constexpr int MBENC_MAX = MBENC_FLUSH | MBENC_RESET;

typedef int (*mbcodec_init)(const void *config);
typedef MultibyteCodecStatus (*mbencode_func)(MultibyteCodecState *state, const void *config,
                                              const Ov_UCS2 **inbuf, Ov_ssize_t inleft,
                                              unsigned char **outbuf, Ov_ssize_t outleft,
                                              int flags);
typedef int (*mbencodeinit_func)(MultibyteCodecState *state, const void *config);
typedef MultibyteCodecStatus (*mbencodereset_func)(MultibyteCodecState *state,
                                                   const void *config, unsigned char **outbuf,
                                                   Ov_ssize_t outleft);
typedef MultibyteCodecStatus (*mbdecode_func)(MultibyteCodecState *state, const void *config,
                                              const unsigned char **inbuf, Ov_ssize_t inleft,
                                              Ov_UCS2 **outbuf, Ov_ssize_t outleft);
typedef int (*mbdecodeinit_func)(MultibyteCodecState *state, const void *config);
typedef int (*mbdecodereset_func)(MultibyteCodecState *state, const void *config);

// One static record per encoding; a module's list ends with a record whose name is "".
struct MultibyteCodecDef {
    const char *encoding;
    const void *config;
    mbcodec_init codecinit;
    mbencode_func encode;
    mbencodeinit_func encinit;
    mbencodereset_func encreset;
    mbdecode_func decode;
    mbdecodeinit_func decinit;
    mbdecodereset_func decreset;
};

// The one capsule name of codec records and of charset maps.
#define MULTIBYTECODEC_CAPSULE_NAME "multibytecodec.__map_*"

// Pending limits of the stateful objects.
constexpr Ov_ssize_t MAXENCPENDING = 2;  // UCS-2 units
constexpr Ov_ssize_t MAXDECPENDING = 8;  // bytes

// The error mode: one of three markers or a str holding a handler's name (owned).
#define ERROR_STRICT ((OvObject *)1)
#define ERROR_IGNORE ((OvObject *)2)
#define ERROR_REPLACE ((OvObject *)3)
#define ERROR_ISCUSTOM(p) ((p) < ERROR_STRICT || ERROR_REPLACE < (p))

struct MultibyteCodecObject {
    OvObject_HEAD
    const MultibyteCodecDef *codec;
};

#define MultibyteStatefulCodec_HEAD \
    OvObject_HEAD                   \
    const MultibyteCodecDef *codec; \
    MultibyteCodecState state;      \
    OvObject *errors;

struct MultibyteStatefulCodecContext {
    MultibyteStatefulCodec_HEAD
};

struct MultibyteIncrementalEncoderObject {
    MultibyteStatefulCodec_HEAD
    Ov_UCS2 pending[MAXENCPENDING];
    Ov_ssize_t pendingsize;
};

struct MultibyteIncrementalDecoderObject {
    MultibyteStatefulCodec_HEAD
    unsigned char pending[MAXDECPENDING];
    Ov_ssize_t pendingsize;
};

struct MultibyteStreamReaderObject {
    MultibyteStatefulCodec_HEAD
    unsigned char pending[MAXDECPENDING];
    Ov_ssize_t pendingsize;
    OvObject *stream;
};

struct MultibyteStreamWriterObject {
    MultibyteStatefulCodec_HEAD
    Ov_UCS2 pending[MAXENCPENDING];
    Ov_ssize_t pendingsize;
    OvObject *stream;
};

// Makes the codec records of one list (ended by a record named "") acceptable to
// _multibytecodec.__create_codec, which refuses any other pointer. The CJK modules register
// their lists when they are initialised; a test may register a synthetic list.
void cjk_register_codecs(const MultibyteCodecDef *list);
// Whether codec points at a record of a registered list.
bool cjk_is_registered_codec(const void *codec);

#endif  // HALVET_CJK_MULTIBYTECODEC_H
