// The _codecs_tw module: traditional Chinese in big5 and cp950 (Microsoft's Big5, whose
// extension map is consulted first in both directions).
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "internal/modinit.h"

OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_tw");

namespace {

#include "Modules/cjkcodecs/mappings_tw.h"

ENCODER(big5)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            WRITE1((unsigned char)c);
            NEXT(1, 1);
            continue;
        }
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (!TRYMAP_ENC(big5_encmap, code, c))
            return 1;
        OUT1((unsigned char)(code >> 8));
        OUT2((unsigned char)(code & 0xFF));
        NEXT(1, 2);
    }
    return 0;
}

DECODER(big5)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        REQUIRE_OUTBUF(1);
        if (c < 0x80) {
            OUT1(c);
            NEXT(1, 1);
            continue;
        }
        REQUIRE_INBUF(2);
        Ov_UCS2 u;
        if (!TRYMAP_DEC(big5_decmap, u, c, IN2))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

ENCODER(cp950)
{
    while (inleft > 0) {
        Ov_UCS2 c = IN1;
        if (c < 0x80) {
            WRITE1((unsigned char)c);
            NEXT(1, 1);
            continue;
        }
        REQUIRE_OUTBUF(2);
        uint16_t code;
        if (!TRYMAP_ENC(cp950ext_encmap, code, c) && !TRYMAP_ENC(big5_encmap, code, c))
            return 1;
        OUT1((unsigned char)(code >> 8));
        OUT2((unsigned char)(code & 0xFF));
        NEXT(1, 2);
    }
    return 0;
}

DECODER(cp950)
{
    while (inleft > 0) {
        unsigned char c = IN1;
        REQUIRE_OUTBUF(1);
        if (c < 0x80) {
            OUT1(c);
            NEXT(1, 1);
            continue;
        }
        REQUIRE_INBUF(2);
        Ov_UCS2 u;
        if (!TRYMAP_DEC(cp950ext_decmap, u, c, IN2) && !TRYMAP_DEC(big5_decmap, u, c, IN2))
            return 2;
        OUT1(u);
        NEXT(2, 1);
    }
    return 0;
}

const MultibyteCodecDef tw_codecs[] = {
    CJK_CODEC_STATELESS(big5),
    CJK_CODEC_STATELESS(cp950),
    CJK_CODEC_END,
};

const MultibyteMapDef tw_maps[] = {
    CJK_MAP_ENCDEC(big5),
    CJK_MAP_ENCDEC(cp950ext),
    CJK_MAP_END,
};

}  // namespace

CJK_DEFINE_MODULE(tw, tw_codecs, tw_maps)
