/* Arenas: one region per compilation from which the syntax tree is allocated and released whole. */
#ifndef OV_OVARENA_H
#define OV_OVARENA_H

#include "object.h"

OV_BEGIN_DECLS

typedef struct _ov_arena OvArena;

/* A new arena with one empty block; null with MemoryError. */
OvAPI_FUNC(OvArena *) OvArena_New(void);
/* Frees every block and releases every object registered with the arena. */
OvAPI_FUNC(void) OvArena_Free(OvArena *arena);
/* 8-byte-aligned, uncleared space valid until the arena is freed; null with MemoryError. */
OvAPI_FUNC(void *) OvArena_Malloc(OvArena *arena, size_t size);
/* Hands the caller's reference to the arena (0); on failure (-1) the caller keeps it. */
OvAPI_FUNC(int) OvArena_AddOvObject(OvArena *arena, OvObject *obj);

OV_END_DECLS

#endif /* OV_OVARENA_H */
