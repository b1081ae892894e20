// The _codecs_tw module: traditional Chinese in big5 and cp950 (Microsoft's Big5, whose
// extension map is consulted first in both directions).
#include "Modules/cjkcodecs/cjkcodecs.h"
#include "internal/modinit.h"

// Converts traditional Chinese text by giving the shared loops cjk_encode_dbcs and cjk_decode_dbcs
// a lookup for each codec. The loops handle ASCII, buffer room and error lengths, while the
// lookups only say whether a code exists. Map values and keys are the raw two-byte codes, so no
// bits need adjusting.
OV_SOURCE_FILE("Modules\\cjkcodecs\\_codecs_tw");

namespace {

#include "Modules/cjkcodecs/mappings_tw.h"

ENCODER(big5)
{
    return cjk_encode_dbcs(inbuf, inleft, outbuf, outleft, [](Ov_UCS2 c, uint16_t &code) {
        return TRYMAP_ENC(big5_encmap, code, c);
    });
}

DECODER(big5)
{
    return cjk_decode_dbcs(inbuf, inleft, outbuf, outleft,
                           [](unsigned c, unsigned c2, Ov_UCS2 &u) {
                               return TRYMAP_DEC(big5_decmap, u, c, c2);
                           });
}

ENCODER(cp950)
{
    return cjk_encode_dbcs(inbuf, inleft, outbuf, outleft, [](Ov_UCS2 c, uint16_t &code) {
        // The order decides the result for any unit in both maps. A miss leaves NOCHAR in code,
        // which the second lookup overwrites.
        return TRYMAP_ENC(cp950ext_encmap, code, c) || TRYMAP_ENC(big5_encmap, code, c);
    });
}

DECODER(cp950)
{
    return cjk_decode_dbcs(inbuf, inleft, outbuf, outleft,
                           [](unsigned c, unsigned c2, Ov_UCS2 &u) {
                               // Keep this order in step with the encoder's.
                               return TRYMAP_DEC(cp950ext_decmap, u, c, c2) ||
                                      TRYMAP_DEC(big5_decmap, u, c, c2);
                           });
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
