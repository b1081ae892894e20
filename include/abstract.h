/* The abstract object protocols: number, sequence, mapping, buffer, object and call. */
#ifndef OV_ABSTRACT_H
#define OV_ABSTRACT_H

#include "object.h"

OV_BEGIN_DECLS

/* ---- Number protocol ---- */


/* ---- Sequence and mapping protocols ---- */


/* ---- Object, call and iteration protocols ---- */


/* ---- Buffer protocol ---- */


OV_END_DECLS

#endif /* OV_ABSTRACT_H */
