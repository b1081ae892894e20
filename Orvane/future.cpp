// The future-statement scan: `from __future__ import ...` at the head of a module.
#include "internal/core.h"
#include "internal/symtable.h"
#include "code.h"

#include <string.h>

// Collects the compiler flags requested by the future imports at the head of a module's syntax
// tree. OvFuture_FromAST allocates the result, scan walks the opening statements, and
// check_features maps the imported names to bits. The result holds all bits combined and the line
// of the last such import, or -1 without one. On an error the result is freed and null is returned
// with an exception set.
OV_SOURCE_FILE("Orvane\\future");

using namespace ovast;

namespace {

struct Feature {
    const char *name;
    int bit;
};

// A bit of 0 means the name is accepted but sets no flag.
constexpr Feature kFeatures[] = {
    {"nested_scopes", 0},
    {"generators", 0},
    {"division", CO_FUTURE_DIVISION},
    {"absolute_import", CO_FUTURE_ABSOLUTE_IMPORT},
    {"with_statement", CO_FUTURE_WITH_STATEMENT},
    {"print_function", CO_FUTURE_PRINT_FUNCTION},
    {"unicode_literals", CO_FUTURE_UNICODE_LITERALS},
};

// Answers false in every case, so that a caller can raise and leave in one return.
bool syntax_error(const char *msg, const char *filename, int lineno)
{
    OvErr_SetString(OvExc_SyntaxError, msg);
    OvErr_SyntaxLocationEx(filename, lineno, -1);
    return false;
}

// Adds the bits of every name of one future import; false at the first unknown name.
bool check_features(OvFutureFeatures *ff, stmt_ty s, const char *filename)
{
    OvAstSeq *names = s->v.ImportFrom.names;
    for (int i = 0; i < ov_astseq_len(names); ++i) {
        alias_ty a = ov_astseq_get<alias_ty>(names, i);
        const char *feature = OvString_AsString(a->name);
        if (!feature)
            return false;
        bool known = false;
        for (const Feature &f : kFeatures) {
            if (strcmp(feature, f.name) == 0) {
                ff->ff_features |= f.bit;
                known = true;
                break;
            }
        }
        if (known)
            continue;
        if (strcmp(feature, "braces") == 0)
            return syntax_error("not a chance", filename, s->lineno);
        OvErr_Format(OvExc_SyntaxError, "future feature %.100s is not defined", feature);
        OvErr_SyntaxLocationEx(filename, s->lineno, -1);
        return false;
    }
    return true;
}

bool is_future_module(OvObject *module)
{
    // The length is compared first, so memcmp reads no further than the str. The module is null
    // for "from . import x".
    return module && OvString_Check(module) && OvString_GET_SIZE(module) == 10 &&
           memcmp(OvString_AS_STRING(module), "__future__", 10) == 0;
}

bool scan(OvFutureFeatures *ff, mod_ty mod, const char *filename)
{
    // Other kinds of tree are left with the initial values: no flags and line -1.
    if (mod->kind != Module_kind && mod->kind != Interactive_kind)
        return true;
    OvAstSeq *body = mod->kind == Module_kind ? mod->v.Module.body : mod->v.Interactive.body;
    // done is set once a statement ends the prologue. One string expression may stand before that;
    // a second one ends it.
    bool done = false, docstring = false;
    int prev_line = 0;
    for (int i = 0; i < ov_astseq_len(body); ++i) {
        stmt_ty s = ov_astseq_get<stmt_ty>(body, i);
        // Statements sharing the line of the one that ended the prologue are still examined.
        if (done && s->lineno > prev_line)
            return true;
        prev_line = s->lineno;
        if (s->kind == ImportFrom_kind) {
            if (is_future_module(s->v.ImportFrom.module)) {
                // Reached when the import shares a line with the statement before it, as in
                // "import os; from __future__ import division". On a later line the scan has
                // already stopped.
                if (done)
                    return syntax_error(
                        "from __future__ imports must occur at the beginning of the file",
                        filename, s->lineno);
                if (!check_features(ff, s, filename))
                    return false;
                ff->ff_lineno = s->lineno;
            } else {
                done = true;
            }
        } else if (s->kind == Expr_kind && !docstring && s->v.Expr.value->kind == Str_kind) {
            docstring = true;
        } else {
            done = true;
        }
    }
    return true;
}

}  // namespace

OvFutureFeatures *OvFuture_FromAST(mod_ty mod, const char *filename)
{
    auto *ff = static_cast<OvFutureFeatures *>(OvObject_Malloc(sizeof(OvFutureFeatures)));
    if (!ff) {
        OvErr_NoMemory();
        return nullptr;
    }
    ff->ff_features = 0;
    ff->ff_lineno = -1;
    if (!scan(ff, mod, filename)) {
        OvObject_Free(ff);
        return nullptr;
    }
    return ff;
}
