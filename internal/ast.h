// The syntax tree: arena sequences and the generated node records and constructors.
#ifndef OV_INTERNAL_AST_H
#define OV_INTERNAL_AST_H

#include "internal/astseq.h"
#include "astnodes.h"

#endif  // OV_INTERNAL_AST_H
