/* The codec registry (search functions, the cache of codec information, calls of encoders and
 * decoders by encoding name) and the error-handler registry with its five built-in handlers. */
#ifndef OV_CODECS_H
#define OV_CODECS_H

#include "object.h"

OV_BEGIN_DECLS

/* Creates the registry of the current interpreter on first use; 0 or -1. */
OvAPI_FUNC(int) _OvCodec_InitRegistry(void);

/* Appends a search function; 0 or -1. */
OvAPI_FUNC(int) OvCodec_Register(OvObject *search_function);

/* The codec information (a 4-tuple or tuple-subclass instance) for an encoding name. */
OvAPI_FUNC(OvObject *) _OvCodec_Lookup(const char *encoding);
/* The same, after the -3 check that the codec is a text encoding. */
OvAPI_FUNC(OvObject *) _OvCodec_LookupTextEncoding(const char *encoding,
                                                   const char *alternate_command);

OvAPI_FUNC(OvObject *) OvCodec_Encoder(const char *encoding);
OvAPI_FUNC(OvObject *) OvCodec_Decoder(const char *encoding);
OvAPI_FUNC(OvObject *) OvCodec_StreamReader(const char *encoding, OvObject *stream,
                                            const char *errors);
OvAPI_FUNC(OvObject *) OvCodec_StreamWriter(const char *encoding, OvObject *stream,
                                            const char *errors);
OvAPI_FUNC(OvObject *) OvCodec_IncrementalEncoder(const char *encoding, const char *errors);
OvAPI_FUNC(OvObject *) OvCodec_IncrementalDecoder(const char *encoding, const char *errors);
OvAPI_FUNC(OvObject *) _OvCodecInfo_GetIncrementalEncoder(OvObject *codec_info,
                                                          const char *errors);
OvAPI_FUNC(OvObject *) _OvCodecInfo_GetIncrementalDecoder(OvObject *codec_info,
                                                          const char *errors);

/* Encode or decode an object by encoding name: the first item of the codec's result. */
OvAPI_FUNC(OvObject *) OvCodec_Encode(OvObject *object, const char *encoding, const char *errors);
OvAPI_FUNC(OvObject *) OvCodec_Decode(OvObject *object, const char *encoding, const char *errors);
OvAPI_FUNC(OvObject *) _OvCodec_EncodeText(OvObject *object, const char *encoding,
                                           const char *errors);
OvAPI_FUNC(OvObject *) _OvCodec_DecodeText(OvObject *object, const char *encoding,
                                           const char *errors);

/* Error handlers by name; a null name means "strict". */
OvAPI_FUNC(int) OvCodec_RegisterError(const char *name, OvObject *error);
OvAPI_FUNC(OvObject *) OvCodec_LookupError(const char *name);

/* The built-in handlers: (exception) -> (replacement, resume position), or null. */
OvAPI_FUNC(OvObject *) OvCodec_StrictErrors(OvObject *exc);
OvAPI_FUNC(OvObject *) OvCodec_IgnoreErrors(OvObject *exc);
OvAPI_FUNC(OvObject *) OvCodec_ReplaceErrors(OvObject *exc);
OvAPI_FUNC(OvObject *) OvCodec_XMLCharRefReplaceErrors(OvObject *exc);
OvAPI_FUNC(OvObject *) OvCodec_BackslashReplaceErrors(OvObject *exc);

OV_END_DECLS

#endif /* OV_CODECS_H */
