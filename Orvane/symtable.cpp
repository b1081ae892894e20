// The symbol table: one entry per scope, recorded from the syntax tree, then analysed to
// decide for each name whether it is local, global, free or a cell.
#include "internal/core.h"
#include "internal/ref.h"
#include "internal/symtable.h"
#include "warnings.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// Builds a tree of scope entries from a syntax tree in two passes. Recorder walks the tree,
// opening an entry per scope and collecting flags for each name in that entry's ste_symbols. Then
// analyze_block descends the finished entries, passing bound and global names inward and free
// names back outward, and writes each name's scope into the same integer above SCOPE_OFF.
// OvSymtable_Build runs both passes in that order, since a scope can be resolved only when its
// names are all recorded. Afterwards entries are found by the address of their tree node, and
// scopes are read with OvST_GetScope.
OV_SOURCE_FILE("Orvane\\symtable");

using namespace ovast;

namespace {

// ---------------------------------------------------------------------------------------
// Entries

OvObject *entry_id(void *key)
{
    if (!key)
        return OvInt_FromLong(0);
    // Going through uintptr_t keeps the address unsigned, so a high address does not turn into a
    // negative id. Storing and looking up both use this function, which is what makes the ids
    // match. The tree nodes must stay at the same addresses for as long as lookups are made.
    return OvLong_FromUnsignedLongLong(static_cast<Ov_ulonglong>(reinterpret_cast<uintptr_t>(key)));
}

// Returns a reference owned by the caller, with a second one held by st_blocks. The ste_table
// pointer is not counted, so it is valid only while the table exists, even if the entry itself
// lives longer.
OvSTEntryObject *entry_new(OvSymtable *st, OvObject *name, OvBlockType type, void *key,
                           int lineno)
{
    OvObject *id = entry_id(key);
    if (!id)
        return nullptr;
    auto *ste = OvObject_New(OvSTEntryObject, &OvSTEntry_Type);
    if (!ste) {
        Ov_DECREF(id);
        return nullptr;
    }
    ste->ste_id = id;
    ste->ste_table = st;
    Ov_INCREF(name);
    ste->ste_name = name;
    ste->ste_symbols = OvDict_New();
    ste->ste_varnames = OvList_New(0);
    ste->ste_children = OvList_New(0);
    ste->ste_directives = nullptr;
    ste->ste_type = type;
    ste->ste_unoptimized = 0;
    ste->ste_nested = 0;
    ste->ste_flags = 0;
    ste->ste_lineno = lineno;
    ste->ste_opt_lineno = 0;
    ste->ste_tmpname = 0;
    // st_cur must still be the enclosing scope here, so open switches it only after this call.
    // Nesting is inherited through classes: a method of a class inside a function is nested,
    // because the class is, while a method of a module-level class is not.
    if (st->st_cur && (st->st_cur->ste_nested || st->st_cur->ste_type == TYPE_FUNCTION))
        ste->ste_nested = 1;
    // Every field has been given a value by now, null included, so releasing the entry on failure
    // can run entry_dealloc on a half-built object.
    if (!ste->ste_symbols || !ste->ste_varnames || !ste->ste_children ||
        OvDict_SetItem(st->st_blocks, ste->ste_id, reinterpret_cast<OvObject *>(ste)) < 0) {
        Ov_DECREF(ste);
        return nullptr;
    }
    return ste;
}

void entry_dealloc(OvSTEntryObject *ste)
{
    Ov_XDECREF(ste->ste_id);
    Ov_XDECREF(ste->ste_name);
    Ov_XDECREF(ste->ste_symbols);
    Ov_XDECREF(ste->ste_varnames);
    Ov_XDECREF(ste->ste_children);
    Ov_XDECREF(ste->ste_directives);
    OvObject_Del(ste);
}

OvObject *entry_repr(OvSTEntryObject *ste)
{
    // The id is an address: shown through its own text so no bits are lost.
    OvObject *id = OvObject_Str(ste->ste_id);
    if (!id)
        return nullptr;
    OvObject *r = OvString_FromFormat("<symtable entry %.100s(%s), line %d>",
                                      OvString_AS_STRING(ste->ste_name),
                                      OvString_AS_STRING(id), ste->ste_lineno);
    Ov_DECREF(id);
    return r;
}

// The T_ codes are those OvMember_GetOne switches on, so each T_INT field here must stay 32 bits
// wide. The null name ends the table.
OvMemberDef entry_members[] = {
    {"id", T_OBJECT, offsetof(OvSTEntryObject, ste_id), READONLY, nullptr},
    {"name", T_OBJECT, offsetof(OvSTEntryObject, ste_name), READONLY, nullptr},
    {"symbols", T_OBJECT, offsetof(OvSTEntryObject, ste_symbols), READONLY, nullptr},
    {"varnames", T_OBJECT, offsetof(OvSTEntryObject, ste_varnames), READONLY, nullptr},
    {"children", T_OBJECT, offsetof(OvSTEntryObject, ste_children), READONLY, nullptr},
    {"optimized", T_INT, offsetof(OvSTEntryObject, ste_unoptimized), READONLY, nullptr},
    {"nested", T_INT, offsetof(OvSTEntryObject, ste_nested), READONLY, nullptr},
    {"type", T_INT, offsetof(OvSTEntryObject, ste_type), READONLY, nullptr},
    {"lineno", T_INT, offsetof(OvSTEntryObject, ste_lineno), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvObject *top_name()
{
    // Created on first use and kept for the life of the process; callers borrow the reference. A
    // failed creation leaves the pointer null, so the next call tries again.
    static OvObject *top = nullptr;
    if (!top)
        top = OvString_InternFromString("top");
    return top;
}

// ---------------------------------------------------------------------------------------
// Recording

class Recorder {
public:
    explicit Recorder(OvSymtable *st) : st_(st) {}

    bool open(OvObject *name, OvBlockType type, void *key, int lineno);
    bool close();
    bool stmt(stmt_ty s);
    bool expr(expr_ty e);

private:
    OvSymtable *st_;
    int depth_ = 0;  // nesting of the walk, see kMaxDepth
    OvSTEntryObject *cur() const { return st_->st_cur; }

    bool enter();
    bool stmt_node(stmt_ty s);
    bool expr_node(expr_ty e);
    bool spine(expr_ty e);
    bool spine_rest(expr_ty e);

    bool add_def(OvObject *name, int flag);
    bool add_def(const char *name, int flag);
    int flags_of(OvObject *name);
    bool warn(OvObject *category, const char *msg, int lineno);
    bool syntax_error(const char *msg, int lineno, int col = -1);
    bool directive(OvObject *name, int lineno, int col);

    bool stmts(OvAstSeq *seq);
    bool exprs(OvAstSeq *seq);
    bool opt_expr(expr_ty e) { return !e || expr(e); }
    bool slice(slice_ty sl);
    bool keywords(OvAstSeq *seq);
    bool handler(excepthandler_ty h);
    bool withitem(withitem_ty w);
    bool alias(alias_ty a, int lineno);
    bool declare(stmt_ty s, OvAstSeq *names, int flag, const char *assigned, const char *used);
    bool defaults(arguments_ty a);
    bool annotations(arguments_ty a, expr_ty returns);
    bool arg_annotations(OvAstSeq *args);
    bool params(arguments_ty a);
    bool param_seq(OvAstSeq *args);
    bool nested_params(OvAstSeq *args);
    bool param_group(OvAstSeq *args);
    bool comprehensions(OvAstSeq *gens, int skip_first_iter);
    bool list_comp(expr_ty e);
    bool scoped_comp(expr_ty e, const char *scope_name, const char *what);
    bool invalid_param();
};

// Nesting beyond which the walk stops with an error instead of exhausting the native
// stack. Chains that grow without bound in real code (binary operators, trailers, elif)
// are walked in loops and do not count against it.
constexpr int kMaxDepth = 3000;

bool Recorder::enter()
{
    // The count goes up even when the limit is hit, which is why stmt and expr lower it on every
    // path. Statements and expressions share the one counter: level 3000 is accepted and 3001
    // raises the error.
    if (++depth_ <= kMaxDepth)
        return true;
    OvErr_SetString(OvExc_RuntimeError, "maximum recursion depth exceeded during compilation");
    return false;
}

bool Recorder::stmt(stmt_ty s)
{
    bool ok = enter() && stmt_node(s);
    depth_--;
    return ok;
}

// The first operand of the kinds whose first operand can nest without bound.
expr_ty spine_child(expr_ty e)
{
    switch (e->kind) {
    case BinOp_kind:
        return e->v.BinOp.left;
    case Attribute_kind:
        return e->v.Attribute.value;
    case Subscript_kind:
        return e->v.Subscript.value;
    case Call_kind:
        return e->v.Call.func;
    default:
        return nullptr;
    }
}

bool Recorder::spine_rest(expr_ty e)
{
    // Has to cover the same kinds as spine_child: an operand that neither function visits would
    // never have its names recorded. Attribute falls to the default because it has no further
    // operand expression.
    switch (e->kind) {
    case BinOp_kind:
        return expr(e->v.BinOp.right);
    case Subscript_kind:
        return slice(e->v.Subscript.slice);
    case Call_kind:
        return exprs(e->v.Call.args) && keywords(e->v.Call.keywords) &&
               opt_expr(e->v.Call.starargs) && opt_expr(e->v.Call.kwargs);
    default:
        return true;
    }
}

// Walks a chain of first operands in a loop, then the rest of each node bottom-up.
bool Recorder::spine(expr_ty e)
{
    int n = 0;
    for (expr_ty x = e; spine_child(x); x = spine_child(x))
        n++;
    // Short chains use the stack array and only chains of more than 16 nodes allocate, so the
    // release at the end must test which one is in use.
    expr_ty local[16];
    expr_ty *nodes = local;
    if (n > 16) {
        nodes = static_cast<expr_ty *>(OvMem_Malloc(sizeof(expr_ty) * static_cast<size_t>(n)));
        if (!nodes) {
            OvErr_NoMemory();
            return false;
        }
    }
    expr_ty x = e;
    for (int i = 0; i < n; i++) {
        nodes[i] = x;
        x = spine_child(x);
    }
    bool ok = expr_node(x);
    for (int i = n - 1; ok && i >= 0; i--)
        ok = spine_rest(nodes[i]);
    if (nodes != local)
        OvMem_Free(nodes);
    return ok;
}

bool Recorder::expr(expr_ty e)
{
    // A whole chain costs one level of depth however long it is. Only operands visited through
    // spine_rest nest further.
    bool ok = enter() && (spine_child(e) ? spine(e) : expr_node(e));
    depth_--;
    return ok;
}

// Creates a scope and makes it current. The scope being left goes onto st_stack for close to bring
// back, and the new one joins its list of children, which is the tree the analysis descends. The
// key is the tree node that OvSymtable_Lookup will later be given.
bool Recorder::open(OvObject *name, OvBlockType type, void *key, int lineno)
{
    OvSTEntryObject *prev = st_->st_cur;
    if (prev && OvList_Append(st_->st_stack, reinterpret_cast<OvObject *>(prev)) < 0)
        return false;
    OvSTEntryObject *ste = entry_new(st_, name, type, key, lineno);
    if (!ste)
        return false;
    if (prev && OvList_Append(prev->ste_children, reinterpret_cast<OvObject *>(ste)) < 0) {
        Ov_DECREF(ste);
        return false;
    }
    // The blocks dict holds the entry alive.
    Ov_DECREF(ste);
    // From here on st_cur, st_top and st_global are borrowed pointers. They stay valid because
    // st_blocks keeps the entries and no entry is removed from it before the table is freed.
    st_->st_cur = ste;
    if (type == TYPE_MODULE) {
        st_->st_top = ste;
        // The module's own symbol dict doubles as the global one, so a global statement in any
        // scope can add its name there through add_def.
        st_->st_global = ste->ste_symbols;
    }
    return true;
}

bool Recorder::close()
{
    // An empty stack means the module scope itself is being closed, since it was opened with no
    // scope before it.
    Ov_ssize_t n = OvList_GET_SIZE(st_->st_stack);
    if (n == 0) {
        st_->st_cur = nullptr;
        return true;
    }
    // Read before the slice is removed. That drops the stack's reference, but st_blocks still
    // holds the entry.
    st_->st_cur = reinterpret_cast<OvSTEntryObject *>(OvList_GET_ITEM(st_->st_stack, n - 1));
    return OvList_SetSlice(st_->st_stack, n - 1, n, nullptr) == 0;
}

bool Recorder::syntax_error(const char *msg, int lineno, int col)
{
    OvErr_SetString(OvExc_SyntaxError, msg);
    OvErr_SyntaxLocationEx(st_->st_filename, lineno, col);
    return false;
}

// A warning at a line of the file; one turned into its own category's exception becomes a
// SyntaxError with the same message.
bool Recorder::warn(OvObject *category, const char *msg, int lineno)
{
    if (OvErr_WarnExplicit(category, msg, st_->st_filename, lineno, nullptr, nullptr) >= 0)
        return true;
    // Only the warning's own category is turned into a SyntaxError. An exception of another kind
    // raised while warning is passed on unchanged.
    if (OvErr_ExceptionMatches(category))
        syntax_error(msg, lineno);
    return false;
}

// Returns the flags recorded so far in the current scope, 0 for a name not seen yet, or -1 with an
// exception. The lookup must mangle the name, because add_def stores it under the mangled form.
int Recorder::flags_of(OvObject *name)
{
    OvObject *mangled = _Ov_Mangle(st_->st_private, name);
    if (!mangled)
        return -1;
    OvObject *v = OvDict_GetItem(cur()->ste_symbols, mangled);
    Ov_DECREF(mangled);
    return v ? static_cast<int>(OvInt_AS_LONG(v)) : 0;
}

// Merges a flag into what is known of the name in the current scope. A name read and later
// assigned ends up with USE and DEF_LOCAL together, and analyze_name weighs the combination
// afterwards. The integer is replaced rather than changed in place, so the dict always holds a
// complete value.
bool Recorder::add_def(OvObject *name, int flag)
{
    OvObject *mangled = _Ov_Mangle(st_->st_private, name);
    if (!mangled)
        return false;
    OvObject *dict = cur()->ste_symbols;
    int val = flag;
    if (OvObject *o = OvDict_GetItem(dict, mangled)) {
        int old = static_cast<int>(OvInt_AS_LONG(o));
        // Only parameter against parameter is an error at this point. A parameter that is also
        // declared global or nonlocal is caught in analyze_name, when all flags are known. The
        // message shows the name as written, not its mangled form.
        if ((flag & DEF_PARAM) && (old & DEF_PARAM)) {
            OvErr_Format(OvExc_SyntaxError, "duplicate argument '%s' in function definition",
                         OvString_AsString(name));
            OvErr_SyntaxLocation(st_->st_filename, cur()->ste_lineno);
            Ov_DECREF(mangled);
            return false;
        }
        val |= old;
    }
    OvObject *v = OvInt_FromLong(val);
    bool ok = v && OvDict_SetItem(dict, mangled, v) == 0;
    Ov_XDECREF(v);
    if (ok && (flag & DEF_PARAM)) {
        // The order of calls becomes the order of ste_varnames, so params must record parameters
        // in their intended positions.
        ok = OvList_Append(cur()->ste_varnames, mangled) == 0;
    } else if (ok && (flag & DEF_GLOBAL)) {
        // A global declaration is also entered in the module's symbols, merged with the flags
        // already there, so the module knows the name even if its own code does not mention it.
        int g = flag;
        if (OvObject *o = OvDict_GetItem(st_->st_global, mangled))
            g |= static_cast<int>(OvInt_AS_LONG(o));
        v = OvInt_FromLong(g);
        ok = v && OvDict_SetItem(st_->st_global, mangled, v) == 0;
        Ov_XDECREF(v);
    }
    Ov_DECREF(mangled);
    return ok;
}

bool Recorder::add_def(const char *name, int flag)
{
    OvObject *s = OvString_InternFromString(name);
    if (!s)
        return false;
    bool ok = add_def(s, flag);
    Ov_DECREF(s);
    return ok;
}

// Remembers where a global or nonlocal statement named something, for analysis_error to use. Names
// are kept mangled, the form the analysis sees as keys. The list is created at the first
// declaration, so most code must expect it to be null.
bool Recorder::directive(OvObject *name, int lineno, int col)
{
    OvSTEntryObject *ste = cur();
    if (!ste->ste_directives && !(ste->ste_directives = OvList_New(0)))
        return false;
    OvObject *mangled = _Ov_Mangle(st_->st_private, name);
    if (!mangled)
        return false;
    // The N format hands the reference to mangled over to the tuple, so it is not released here.
    OvObject *t = Ov_BuildValue("(Nii)", mangled, lineno, col);
    if (!t)
        return false;
    int r = OvList_Append(ste->ste_directives, t);
    Ov_DECREF(t);
    return r == 0;
}

bool Recorder::stmts(OvAstSeq *seq)
{
    for (int i = 0; i < ov_astseq_len(seq); ++i)
        if (!stmt(ov_astseq_get<stmt_ty>(seq, i)))
            return false;
    return true;
}

bool Recorder::exprs(OvAstSeq *seq)
{
    // Elements may be null and are then skipped, so a sequence with gaps can be passed as it is.
    for (int i = 0; i < ov_astseq_len(seq); ++i)
        if (!opt_expr(ov_astseq_get<expr_ty>(seq, i)))
            return false;
    return true;
}

bool Recorder::keywords(OvAstSeq *seq)
{
    for (int i = 0; i < ov_astseq_len(seq); ++i)
        if (!expr(ov_astseq_get<keyword_ty>(seq, i)->value))
            return false;
    return true;
}

bool Recorder::handler(excepthandler_ty h)
{
    return opt_expr(h->v.ExceptHandler.type) && opt_expr(h->v.ExceptHandler.name) &&
           stmts(h->v.ExceptHandler.body);
}

bool Recorder::withitem(withitem_ty w)
{
    return expr(w->context_expr) && opt_expr(w->optional_vars);
}

bool Recorder::alias(alias_ty a, int lineno)
{
    OvObject *name = a->asname ? a->asname : a->name;
    const char *text = OvString_AS_STRING(name);
    // A star import binds no name that can be recorded here, so the scope is only marked. Outside
    // a module it draws a warning now, and check_unoptimized may still reject it once free
    // variables are known.
    if (strcmp(text, "*") == 0) {
        if (cur()->ste_type != TYPE_MODULE &&
            !warn(OvExc_SyntaxWarning, "import * only allowed at module level",
                  cur()->ste_lineno))
            return false;
        cur()->ste_unoptimized |= OPT_IMPORT_STAR;
        return true;
    }
    // "import a.b" binds "a".
    const char *dot = strchr(text, '.');
    if (!dot)
        return add_def(name, DEF_IMPORT);
    OvObject *head = OvString_FromStringAndSize(text, dot - text);
    if (!head)
        return false;
    bool ok = add_def(head, DEF_IMPORT);
    Ov_DECREF(head);
    return ok;
}

bool Recorder::declare(stmt_ty s, OvAstSeq *names, int flag, const char *assigned,
                       const char *used)
{
    for (int i = 0; i < ov_astseq_len(names); ++i) {
        auto *name = static_cast<OvObject *>(names->elements[i]);
        // The flags must be read before add_def merges the new declaration in. Parameters are not
        // part of this test, since the analysis reports them as errors instead of warnings.
        int cur_flags = flags_of(name);
        if (cur_flags < 0)
            return false;
        if (cur_flags & (DEF_LOCAL | USE)) {
            // Both texts must contain exactly one string placeholder limited to 400 characters,
            // which together with the fixed wording fits the 500-byte buffer.
            char buf[500];
            snprintf(buf, sizeof buf, (cur_flags & DEF_LOCAL) ? assigned : used,
                     OvString_AS_STRING(name));
            if (!warn(OvExc_SyntaxWarning, buf, s->lineno))
                return false;
        }
        if (!add_def(name, flag) || !directive(name, s->lineno, s->col_offset))
            return false;
    }
    return true;
}

bool Recorder::defaults(arguments_ty a)
{
    if (!exprs(a->defaults))
        return false;
    for (int i = 0; i < ov_astseq_len(a->kw_defaults); ++i)
        if (!opt_expr(ov_astseq_get<expr_ty>(a->kw_defaults, i)))
            return false;
    return true;
}

bool Recorder::invalid_param()
{
    return syntax_error("invalid expression in parameter list", cur()->ste_lineno);
}

bool Recorder::arg_annotations(OvAstSeq *args)
{
    for (int i = 0; i < ov_astseq_len(args); ++i) {
        arg_ty p = ov_astseq_get<arg_ty>(args, i);
        if (p->kind == SimpleArg_kind) {
            if (!opt_expr(p->v.SimpleArg.annotation))
                return false;
        } else if (p->kind == NestedArgs_kind) {
            if (!arg_annotations(p->v.NestedArgs.args))
                return false;
        } else {
            return invalid_param();
        }
    }
    return true;
}

bool Recorder::annotations(arguments_ty a, expr_ty returns)
{
    return arg_annotations(a->args) && opt_expr(a->varargannotation) &&
           opt_expr(a->kwargannotation) && arg_annotations(a->kwonlyargs) && opt_expr(returns);
}

// Positional or keyword-only parameters: simple names, ".i" for a nested group at i.
bool Recorder::param_seq(OvAstSeq *args)
{
    for (int i = 0; i < ov_astseq_len(args); ++i) {
        arg_ty p = ov_astseq_get<arg_ty>(args, i);
        if (p->kind == SimpleArg_kind) {
            if (!add_def(p->v.SimpleArg.arg, DEF_PARAM))
                return false;
        } else if (p->kind == NestedArgs_kind) {
            // A group has no name of its own, so its argument slot gets one made from its
            // position: in (a, (b, c)) the group is at index 1 and becomes ".1". No source
            // identifier can begin with a dot, so it cannot clash.
            char implicit[32];
            snprintf(implicit, sizeof implicit, ".%d", i);
            if (!add_def(implicit, DEF_PARAM))
                return false;
        } else {
            return invalid_param();
        }
    }
    return true;
}

// The names of one nested group: its simple names first, then its own groups.
bool Recorder::param_group(OvAstSeq *args)
{
    // Groups inside this one get no dotted name and are only checked for kind here. For (a, (b,
    // c), d) the order recorded is a, d, then b, c through nested_params, which calls back into
    // this function for each inner group.
    for (int i = 0; i < ov_astseq_len(args); ++i) {
        arg_ty p = ov_astseq_get<arg_ty>(args, i);
        if (p->kind == SimpleArg_kind) {
            if (!add_def(p->v.SimpleArg.arg, DEF_PARAM))
                return false;
        } else if (p->kind != NestedArgs_kind) {
            return invalid_param();
        }
    }
    return nested_params(args);
}

bool Recorder::nested_params(OvAstSeq *args)
{
    for (int i = 0; i < ov_astseq_len(args); ++i) {
        arg_ty p = ov_astseq_get<arg_ty>(args, i);
        if (p->kind == NestedArgs_kind && !param_group(p->v.NestedArgs.args))
            return false;
    }
    return true;
}

bool Recorder::params(arguments_ty a)
{
    // Argument slots come first and unpacked names last. For f(a, (b, c), *d) ste_varnames becomes
    // a, .1, d, b, c. Recording the group names earlier would shift the positions of the real
    // arguments.
    if (!param_seq(a->args) || !param_seq(a->kwonlyargs))
        return false;
    if (a->vararg) {
        if (!add_def(a->vararg, DEF_PARAM))
            return false;
        cur()->ste_flags |= ENTRY_HAS_VARARGS;
    }
    if (a->kwarg) {
        if (!add_def(a->kwarg, DEF_PARAM))
            return false;
        cur()->ste_flags |= ENTRY_HAS_VARKEYWORDS;
    }
    return nested_params(a->args) && nested_params(a->kwonlyargs);
}

bool Recorder::stmt_node(stmt_ty s)
{
    switch (s->kind) {
    case FunctionDef_kind:
    case AsyncFunctionDef_kind: {
        // Both kinds share one layout.
        auto &f = s->v.FunctionDef;
        // Defaults, annotations and decorators are evaluated where the function is defined, so
        // they have to be recorded before open makes the new scope current. The function's own
        // name is bound in that outer scope as well.
        if (!add_def(f.name, DEF_LOCAL) || !defaults(f.args) || !annotations(f.args, f.returns) ||
            !exprs(f.decorator_list))
            return false;
        if (!open(f.name, TYPE_FUNCTION, s, s->lineno))
            return false;
        if (!params(f.args) || !stmts(f.body))
            return false;
        return close();
    }
    case ClassDef_kind: {
        auto &c = s->v.ClassDef;
        if (!add_def(c.name, DEF_LOCAL) || !exprs(c.bases) || !keywords(c.keywords) ||
            !opt_expr(c.starargs) || !opt_expr(c.kwargs) || !exprs(c.decorator_list))
            return false;
        if (!open(c.name, TYPE_CLASS, s, s->lineno))
            return false;
        // Names in the body, including those in methods, are mangled with this class's name. The
        // class name, bases and decorators above still use the outer one. The saved value is put
        // back even on failure, and before anything after the class is recorded, so nested classes
        // unwind correctly.
        OvObject *saved = st_->st_private;
        st_->st_private = c.name;
        bool ok = stmts(c.body);
        st_->st_private = saved;
        return ok && close();
    }
    case Return_kind:
        if (s->v.Return.value) {
            if (!expr(s->v.Return.value))
                return false;
            cur()->ste_flags |= ENTRY_RETURNS_VALUE;
        }
        return true;
    case Delete_kind:
        return exprs(s->v.Delete.targets);
    case Assign_kind:
        return exprs(s->v.Assign.targets) && expr(s->v.Assign.value);
    case AugAssign_kind:
        return expr(s->v.AugAssign.target) && expr(s->v.AugAssign.value);
    case Print_kind:
        return opt_expr(s->v.Print.dest) && exprs(s->v.Print.values);
    case For_kind:
    case AsyncFor_kind:
        return expr(s->v.For.target) && expr(s->v.For.iter) && stmts(s->v.For.body) &&
               stmts(s->v.For.orelse);
    case While_kind:
        return expr(s->v.While.test) && stmts(s->v.While.body) && stmts(s->v.While.orelse);
    case If_kind:
        // An elif chain is walked in a loop.
        for (;;) {
            if (!expr(s->v.If.test) || !stmts(s->v.If.body))
                return false;
            OvAstSeq *orelse = s->v.If.orelse;
            // An else branch that holds only an if statement has the same shape as elif and
            // continues the loop. Any other else body ends it, including an empty one.
            if (ov_astseq_len(orelse) != 1 || ov_astseq_get<stmt_ty>(orelse, 0)->kind != If_kind)
                return stmts(orelse);
            s = ov_astseq_get<stmt_ty>(orelse, 0);
        }
    case With_kind:
    case AsyncWith_kind:
        for (int i = 0; i < ov_astseq_len(s->v.With.items); ++i)
            if (!withitem(ov_astseq_get<withitem_ty>(s->v.With.items, i)))
                return false;
        return stmts(s->v.With.body);
    case Raise_kind:
        if (s->v.Raise.type) {
            if (!expr(s->v.Raise.type))
                return false;
            // The value is looked at only when a type is given, and the traceback only when a
            // value is given.
            if (s->v.Raise.inst) {
                if (!expr(s->v.Raise.inst))
                    return false;
                if (s->v.Raise.tback && !expr(s->v.Raise.tback))
                    return false;
            }
        }
        return true;
    case TryExcept_kind:
        if (!stmts(s->v.TryExcept.body) || !stmts(s->v.TryExcept.orelse))
            return false;
        for (int i = 0; i < ov_astseq_len(s->v.TryExcept.handlers); ++i)
            if (!handler(ov_astseq_get<excepthandler_ty>(s->v.TryExcept.handlers, i)))
                return false;
        return true;
    case TryFinally_kind:
        return stmts(s->v.TryFinally.body) && stmts(s->v.TryFinally.finalbody);
    case Assert_kind:
        return expr(s->v.Assert.test) && opt_expr(s->v.Assert.msg);
    case Import_kind:
    case ImportFrom_kind: {
        OvAstSeq *names = s->kind == Import_kind ? s->v.Import.names : s->v.ImportFrom.names;
        for (int i = 0; i < ov_astseq_len(names); ++i)
            if (!alias(ov_astseq_get<alias_ty>(names, i), s->lineno))
                return false;
        // Keeps the line of the first statement that set it, for check_unoptimized to report.
        if (cur()->ste_unoptimized && !cur()->ste_opt_lineno)
            cur()->ste_opt_lineno = s->lineno;
        return true;
    }
    case Exec_kind:
        if (!expr(s->v.Exec.body))
            return false;
        if (!cur()->ste_opt_lineno)
            cur()->ste_opt_lineno = s->lineno;
        // An exec with explicit globals gets a separate mark, because check_unoptimized accepts it
        // on its own, while a bare exec can be refused in a function with free variables.
        if (s->v.Exec.globals) {
            cur()->ste_unoptimized |= OPT_EXEC;
            return expr(s->v.Exec.globals) && opt_expr(s->v.Exec.locals);
        }
        cur()->ste_unoptimized |= OPT_BARE_EXEC;
        return true;
    case Global_kind:
        return declare(s, s->v.Global.names, DEF_GLOBAL,
                       "name '%.400s' is assigned to before global declaration",
                       "name '%.400s' is used prior to global declaration");
    case Nonlocal_kind:
        return declare(s, s->v.Nonlocal.names, DEF_NONLOCAL,
                       "name '%.400s' is assigned to before nonlocal declaration",
                       "name '%.400s' is used prior to nonlocal declaration");
    case Expr_kind:
        return expr(s->v.Expr.value);
    case Pass_kind:
    case Break_kind:
    case Continue_kind:
        return true;
    }
    return true;
}

bool Recorder::slice(slice_ty sl)
{
    switch (sl->kind) {
    case Slice_kind:
        return opt_expr(sl->v.Slice.lower) && opt_expr(sl->v.Slice.upper) &&
               opt_expr(sl->v.Slice.step);
    case ExtSlice_kind:
        for (int i = 0; i < ov_astseq_len(sl->v.ExtSlice.dims); ++i)
            if (!slice(ov_astseq_get<slice_ty>(sl->v.ExtSlice.dims, i)))
                return false;
        return true;
    case Index_kind:
        return expr(sl->v.Index.value);
    case Ellipsis_kind:
        return true;
    }
    return true;
}

// The generators of a comprehension: target, iterable (but the first one's when it was
// recorded elsewhere) and conditions.
bool Recorder::comprehensions(OvAstSeq *gens, int skip_first_iter)
{
    for (int i = 0; i < ov_astseq_len(gens); ++i) {
        comprehension_ty g = ov_astseq_get<comprehension_ty>(gens, i);
        if (!expr(g->target))
            return false;
        // With skip_first_iter set, the caller has already recorded the first iterable in the
        // enclosing scope; recording it here too would enter its names in the wrong scope.
        if (!(i == 0 && skip_first_iter) && !expr(g->iter))
            return false;
        if (!exprs(g->ifs))
            return false;
    }
    return true;
}

// A list comprehension runs in the current scope; its yields are told apart from those of
// the first iterable for the -3 warning.
bool Recorder::list_comp(expr_ty e)
{
    OvSTEntryObject *ste = cur();
    // ENTRY_IS_GENERATOR is borrowed as a probe: tracked clears it, walks one part and sees
    // whether a yield set it again. The earlier state is therefore saved here and merged back at
    // the end, also after a failed walk.
    unsigned old = ste->ste_flags & ENTRY_IS_GENERATOR;
    bool other_yield = false, first_yield = false;
    auto tracked = [&](expr_ty x, bool &found) {
        ste->ste_flags &= ~ENTRY_IS_GENERATOR;
        bool ok = expr(x);
        if (ste->ste_flags & ENTRY_IS_GENERATOR)
            found = true;
        ste->ste_flags &= ~ENTRY_IS_GENERATOR;
        return ok;
    };
    bool ok = tracked(e->v.ListComp.elt, other_yield);
    OvAstSeq *gens = e->v.ListComp.generators;
    for (int i = 0; ok && i < ov_astseq_len(gens); ++i) {
        comprehension_ty g = ov_astseq_get<comprehension_ty>(gens, i);
        // A yield in the first iterable makes the function a generator but draws no warning; one
        // in any other part does both when the -3 flag is on.
        ok = tracked(g->target, other_yield) &&
             tracked(g->iter, i == 0 ? first_yield : other_yield);
        for (int j = 0; ok && j < ov_astseq_len(g->ifs); ++j)
            ok = tracked(ov_astseq_get<expr_ty>(g->ifs, j), other_yield);
    }
    if (ok && other_yield && Ov_Ov3kWarningFlag)
        ok = warn(OvExc_DeprecationWarning, "'yield' inside list comprehension",
                  ste->ste_lineno);
    if (old || other_yield || first_yield)
        ste->ste_flags |= ENTRY_IS_GENERATOR;
    return ok;
}

// Generator expressions, set and dict comprehensions get a function scope of their own; the
// first iterable is evaluated outside it and handed in as ".0".
bool Recorder::scoped_comp(expr_ty e, const char *scope_name, const char *what)
{
    OvAstSeq *gens;
    expr_ty elt = nullptr, value = nullptr;
    switch (e->kind) {
    case GeneratorExp_kind:
        gens = e->v.GeneratorExp.generators;
        elt = e->v.GeneratorExp.elt;
        break;
    case SetComp_kind:
        gens = e->v.SetComp.generators;
        elt = e->v.SetComp.elt;
        break;
    default:
        gens = e->v.DictComp.generators;
        elt = e->v.DictComp.key;
        value = e->v.DictComp.value;
        break;
    }
    // Must run before open, while the enclosing scope is current. The later call to comprehensions
    // skips this iterable.
    if (ov_astseq_len(gens) > 0 && !expr(ov_astseq_get<comprehension_ty>(gens, 0)->iter))
        return false;
    OvObject *name = OvString_InternFromString(scope_name);
    if (!name)
        return false;
    bool ok = open(name, TYPE_FUNCTION, e, 0);
    Ov_DECREF(name);
    if (!ok)
        return false;
    OvSTEntryObject *ste = cur();
    if (!add_def(".0", DEF_PARAM))
        return false;
    // Set and dict comprehensions reserve a hidden local for the collection being built. The
    // counter starts at 0 in a new entry, so the name is "_[1]", which no source identifier can
    // equal.
    if (e->kind != GeneratorExp_kind) {
        char tmp[32];
        snprintf(tmp, sizeof tmp, "_[%d]", ++ste->ste_tmpname);
        if (!add_def(tmp, DEF_LOCAL))
            return false;
    }
    if (!comprehensions(gens, 1) || !opt_expr(value) || !expr(elt))
        return false;
    // Tested before a generator expression gets the flag for itself below; otherwise every
    // generator expression would be warned about as if it contained a yield.
    if ((ste->ste_flags & ENTRY_IS_GENERATOR) && Ov_Ov3kWarningFlag) {
        char msg[64];
        snprintf(msg, sizeof msg, "'yield' inside %s", what);
        if (!warn(OvExc_DeprecationWarning, msg, e->lineno))
            return false;
    }
    if (e->kind == GeneratorExp_kind)
        ste->ste_flags |= ENTRY_IS_GENERATOR;
    return close();
}

bool Recorder::expr_node(expr_ty e)
{
    switch (e->kind) {
    case BoolOp_kind:
        return exprs(e->v.BoolOp.values);
    case UnaryOp_kind:
        return expr(e->v.UnaryOp.operand);
    case Lambda_kind: {
        // Defaults belong to the scope around the lambda, so they come before open, as for a
        // function definition.
        if (!defaults(e->v.Lambda.args))
            return false;
        OvObject *name = OvString_InternFromString("lambda");
        if (!name)
            return false;
        bool ok = open(name, TYPE_FUNCTION, e, e->lineno);
        Ov_DECREF(name);
        return ok && params(e->v.Lambda.args) && expr(e->v.Lambda.body) && close();
    }
    case IfExp_kind:
        return expr(e->v.IfExp.test) && expr(e->v.IfExp.body) && expr(e->v.IfExp.orelse);
    case Dict_kind:
        return exprs(e->v.Dict.keys) && exprs(e->v.Dict.values);
    case Set_kind:
        return exprs(e->v.Set.elts);
    case ListComp_kind:
        return list_comp(e);
    case GeneratorExp_kind:
        return scoped_comp(e, "genexpr", "generator expression");
    case SetComp_kind:
        return scoped_comp(e, "setcomp", "set comprehension");
    case DictComp_kind:
        return scoped_comp(e, "dictcomp", "dict comprehension");
    case Yield_kind:
        if (!opt_expr(e->v.Yield.value))
            return false;
        cur()->ste_flags |= ENTRY_IS_GENERATOR;
        return true;
    case YieldFrom_kind:
    case Await_kind:
        // Both kinds keep their value in the same place.
        if (!expr(e->v.YieldFrom.value))
            return false;
        cur()->ste_flags |= ENTRY_IS_GENERATOR;
        return true;
    case Compare_kind:
        return expr(e->v.Compare.left) && exprs(e->v.Compare.comparators);
    case Repr_kind:
        return expr(e->v.Repr.value);
    case Num_kind:
    case Str_kind:
        return true;
    case BinOp_kind:
    case Attribute_kind:
    case Subscript_kind:
    case Call_kind:
        return spine(e);
    case Name_kind:
        // Every context other than Load counts as binding the name, so storing or deleting
        // anywhere in a scope makes the name local to all of it unless it is declared otherwise.
        if (e->v.Name.ctx != Load)
            return add_def(e->v.Name.id, DEF_LOCAL);
        if (!add_def(e->v.Name.id, USE))
            return false;
        // super() inside a function reads the class cell.
        if (cur()->ste_type == TYPE_FUNCTION &&
            strcmp(OvString_AS_STRING(e->v.Name.id), "super") == 0)
            return add_def("__class__", USE);
        return true;
    case List_kind:
        return exprs(e->v.List.elts);
    case Tuple_kind:
        return exprs(e->v.Tuple.elts);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Analysis

bool set_add(OvObject *set, OvObject *name) { return OvDict_SetItem(set, name, Ov_None) == 0; }

bool set_discard(OvObject *set, OvObject *name)
{
    // Deleting a missing key would raise an error, so absence is checked first and counts as
    // success.
    if (!OvDict_GetItem(set, name))
        return true;
    return OvDict_DelItem(set, name) == 0;
}

bool set_update(OvObject *dst, OvObject *src) { return OvDict_Update(dst, src) == 0; }

// A null set is accepted and contains nothing. The module is analysed with a null bound set, so
// this keeps its lookups valid.
bool contains(OvObject *set, OvObject *name) { return set && OvDict_GetItem(set, name); }

// Errors of the analysis are located where the name's global or nonlocal statement was.
bool analysis_error(OvSTEntryObject *ste, OvObject *name, const char *msg)
{
    // The message must have one string placeholder. Without a matching directive, as for a name
    // never declared, the exception is left with no location.
    OvErr_Format(OvExc_SyntaxError, msg, OvString_AsString(name));
    OvObject *dirs = ste->ste_directives;
    for (Ov_ssize_t i = 0; dirs && i < OvList_GET_SIZE(dirs); ++i) {
        OvObject *d = OvList_GET_ITEM(dirs, i);
        if (_OvString_Eq(OvTuple_GET_ITEM(d, 0), name)) {
            OvErr_SyntaxLocationEx(ste->ste_table->st_filename,
                                   static_cast<int>(OvInt_AS_LONG(OvTuple_GET_ITEM(d, 1))),
                                   static_cast<int>(OvInt_AS_LONG(OvTuple_GET_ITEM(d, 2))));
            break;
        }
    }
    return false;
}

bool set_scope(OvObject *scopes, OvObject *name, int scope)
{
    OvObject *v = OvInt_FromLong(scope);
    if (!v)
        return false;
    int r = OvDict_SetItem(scopes, name, v);
    Ov_DECREF(v);
    return r == 0;
}

// Chooses one scope for a name; the order of the tests is the precedence. Explicit declarations
// win over bindings, a binding here wins over one in an enclosing function, and what remains is
// global. It also edits bound, local, free and global, which shape what the children of this scope
// see and what is passed outward.
bool analyze_name(OvSTEntryObject *ste, OvObject *scopes, OvObject *name, int flags,
                  OvObject *bound, OvObject *local, OvObject *free, OvObject *global)
{
    if (flags & DEF_GLOBAL) {
        if (flags & DEF_PARAM)
            return analysis_error(ste, name, "name '%s' is local and global");
        if (flags & DEF_NONLOCAL)
            return analysis_error(ste, name, "name '%s' is nonlocal and global");
        // Removing the name from bound stops scopes further in from tying it to a variable of some
        // outer function: below this point the name means the global.
        return set_scope(scopes, name, GLOBAL_EXPLICIT) && set_add(global, name) &&
               (!bound || set_discard(bound, name));
    }
    if (flags & DEF_NONLOCAL) {
        if (flags & DEF_PARAM)
            return analysis_error(ste, name, "name '%s' is local and nonlocal");
        // bound is null only for the module, so the two messages tell a misplaced statement apart
        // from a function with no enclosing variable of that name.
        if (!bound)
            return analysis_error(ste, name, "nonlocal declaration not allowed at module level");
        if (!contains(bound, name))
            return analysis_error(ste, name, "no binding for nonlocal '%s' found");
        ste->ste_flags |= ENTRY_HAS_FREE;
        return set_scope(scopes, name, FREE) && set_add(free, name);
    }
    // Dropping the name from global keeps an outer global declaration of it from reaching nested
    // functions, for which this new local now hides it.
    if (flags & DEF_BOUND)
        return set_scope(scopes, name, LOCAL) && set_add(local, name) &&
               set_discard(global, name);
    if (contains(bound, name)) {
        ste->ste_flags |= ENTRY_HAS_FREE;
        return set_scope(scopes, name, FREE) && set_add(free, name);
    }
    if (contains(global, name))
        return set_scope(scopes, name, GLOBAL_IMPLICIT);
    // The name resolves to a global, yet in a nested scope the entry is still marked as having
    // free names. A nested function that has both such a name and a bare exec is therefore refused
    // by check_unoptimized.
    if (ste->ste_nested)
        ste->ste_flags |= ENTRY_HAS_FREE;
    return set_scope(scopes, name, GLOBAL_IMPLICIT);
}


// Writes the results back into ste_symbols. The first loop adds each name's scope to its flags, so
// it must run only once per entry, as a second scope would be merged into the first. The second
// loop deals with names that inner scopes need from further out.
bool update_symbols(OvSTEntryObject *ste, OvObject *scopes, OvObject *bound, OvObject *newfree)
{
    OvObject *symbols = ste->ste_symbols;
    Ov_ssize_t pos = 0;
    OvObject *name, *v;
    while (OvDict_Next(symbols, &pos, &name, &v)) {
        OvObject *scope = OvDict_GetItem(scopes, name);
        Ov_ulong flags = static_cast<Ov_ulong>(OvInt_AS_LONG(v));
        flags |= static_cast<Ov_ulong>(scope ? OvInt_AS_LONG(scope) : 0) << SCOPE_OFF;
        OvRef nv(OvInt_FromLong(static_cast<Ov_long>(flags)));
        // Replacing the value of an existing key keeps the iteration valid.
        if (!nv.p || OvDict_SetItem(symbols, name, nv) < 0)
            return false;
    }
    pos = 0;
    while (OvDict_Next(newfree, &pos, &name, &v)) {
        if (OvObject *o = OvDict_GetItem(symbols, name)) {
            Ov_long flags = OvInt_AS_LONG(o);
            // The class body has its own meaning for the name while a method wants the variable of
            // an outer function. The extra flag records the second role without disturbing the
            // first.
            if (ste->ste_type == TYPE_CLASS && (flags & (DEF_BOUND | DEF_GLOBAL))) {
                OvRef nv(OvInt_FromLong(flags | DEF_FREE_CLASS));
                if (!nv.p || OvDict_SetItem(symbols, name, nv) < 0)
                    return false;
            }
            continue;
        }
        // Free variables pass through the scopes in between, class bodies included.
        if (contains(bound, name)) {
            // The entry carries a scope but no definition flags, since this scope never mentions
            // the name. With x local to f, a class in f that does not mention x, and a method
            // reading x, the class gets x as FREE here, which links the method to the cell in f.
            OvRef nv(OvInt_FromLong(FREE << SCOPE_OFF));
            if (!nv.p || OvDict_SetItem(symbols, name, nv) < 0)
                return false;
        }
    }
    return true;
}

bool check_unoptimized(OvSTEntryObject *ste)
{
    // Only functions are refused, and only when free names are involved. ENTRY_CHILD_HAS_FREE is
    // set while the children are analysed, so the check has to come after them.
    if (ste->ste_type != TYPE_FUNCTION || !ste->ste_unoptimized ||
        !(ste->ste_flags & (ENTRY_HAS_FREE | ENTRY_CHILD_HAS_FREE)))
        return true;
    // The bits are compared as a whole: a qualified exec passes only if it is the sole mark on the
    // scope.
    int bits = ste->ste_unoptimized;
    if (bits == OPT_EXEC || bits == OPT_TOP_BLOCK)
        return true;
    const char *reason = (ste->ste_flags & ENTRY_CHILD_HAS_FREE)
                             ? "contains a nested function with free variables"
                             : "is a nested function";
    const char *name = OvString_AS_STRING(ste->ste_name);
    char buf[300];
    if (bits == OPT_IMPORT_STAR)
        snprintf(buf, sizeof buf, "import * is not allowed in function '%.100s' because it %s",
                 name, reason);
    else if (bits == OPT_BARE_EXEC)
        snprintf(buf, sizeof buf,
                 "unqualified exec is not allowed in function '%.100s' because it %s", name,
                 reason);
    else
        snprintf(buf, sizeof buf,
                 "function '%.100s' uses import * and bare exec, which are illegal because it %s",
                 name, reason);
    OvErr_SetString(OvExc_SyntaxError, buf);
    OvErr_SyntaxLocation(ste->ste_table->st_filename, ste->ste_opt_lineno);
    return false;
}

bool analyze_block(OvSTEntryObject *ste, OvObject *bound, OvObject *free, OvObject *global);

bool analyze_child(OvSTEntryObject *child, OvObject *bound, OvObject *free, OvObject *global,
                   OvObject *child_free)
{
    // Each child works on copies, because analyze_name edits these sets and one child's
    // declarations must not affect its siblings. Only the free names are handed back, merged into
    // child_free.
    OvRef b(OvDict_Copy(bound)), f(OvDict_Copy(free)), g(OvDict_Copy(global));
    if (!b.p || !f.p || !g.p)
        return false;
    return analyze_block(child, b, f, g) && set_update(child_free, f);
}

// Resolves one scope and everything inside it. bound holds names of enclosing functions and is
// null for the module, global holds names declared global further out, and free receives the names
// this scope needs from outside. Names here are settled first, then the children, then the names
// the children left open.
bool analyze_block(OvSTEntryObject *ste, OvObject *bound, OvObject *free, OvObject *global)
{
    OvRef local(OvDict_New()), scopes(OvDict_New()), newglobal(OvDict_New()),
        newfree(OvDict_New()), newbound(OvDict_New()), allfree(OvDict_New());
    if (!local.p || !scopes.p || !newglobal.p || !newfree.p || !newbound.p || !allfree.p)
        return false;
    bool is_class = ste->ste_type == TYPE_CLASS;
    if (is_class) {
        // Taken before the class's own names are analysed, so neither its locals nor its global
        // declarations reach the methods. A name assigned in a class body is thus not visible as a
        // plain name in its methods.
        if (!set_update(newglobal, global) || (bound && !set_update(newbound, bound)))
            return false;
    }
    Ov_ssize_t pos = 0;
    OvObject *name, *v;
    while (OvDict_Next(ste->ste_symbols, &pos, &name, &v))
        if (!analyze_name(ste, scopes, name, static_cast<int>(OvInt_AS_LONG(v)), bound, local,
                          free, global))
            return false;
    if (is_class) {
        OvObject *cls = OvString_InternFromString("__class__");
        // Makes a use of __class__ in a method, such as the one recorded for super, resolve as a
        // free variable instead of a global.
        bool ok = cls && set_add(newbound, cls);
        Ov_XDECREF(cls);
        if (!ok)
            return false;
    } else {
        // Only a function's locals are offered to inner scopes. Module names are left out, so
        // inner functions see them as globals and not as free variables. This must follow the loop
        // above, which fills local and removes names declared global from bound.
        if (ste->ste_type == TYPE_FUNCTION && !set_update(newbound, local))
            return false;
        if ((bound && !set_update(newbound, bound)) || !set_update(newglobal, global))
            return false;
    }
    OvObject *children = ste->ste_children;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(children); ++i) {
        auto *child = reinterpret_cast<OvSTEntryObject *>(OvList_GET_ITEM(children, i));
        if (!analyze_child(child, newbound, newfree, newglobal, allfree))
            return false;
        if (child->ste_flags & (ENTRY_HAS_FREE | ENTRY_CHILD_HAS_FREE))
            ste->ste_flags |= ENTRY_CHILD_HAS_FREE;
    }
    // Merged after all children are done, so each child starts from the same newfree and not from
    // names its siblings left behind.
    if (!set_update(newfree, allfree))
        return false;
    if (ste->ste_type == TYPE_FUNCTION) {
        // Locals that nested scopes use freely become cells.
        pos = 0;
        while (OvDict_Next(scopes, &pos, &name, &v)) {
            // A name becomes a cell only if it is local here and free further in. It is then
            // removed from newfree, because the search ends at this function; leaving it would
            // make outer scopes look for it too.
            if (OvInt_AS_LONG(v) != LOCAL || !OvDict_GetItem(newfree, name))
                continue;
            OvRef cell(OvInt_FromLong(CELL));
            if (!cell.p || OvDict_SetItem(scopes, name, cell) < 0 ||
                OvDict_DelItem(newfree, name) < 0)
                return false;
        }
    } else if (is_class) {
        OvObject *cls = OvString_InternFromString("__class__");
        if (!cls)
            return false;
        // The free __class__ of the methods is satisfied by this class, so it goes no further out,
        // and the flag records that the class has to supply the cell.
        bool had = OvDict_GetItem(newfree, cls) != nullptr;
        bool ok = !had || OvDict_DelItem(newfree, cls) == 0;
        Ov_DECREF(cls);
        if (!ok)
            return false;
        if (had)
            ste->ste_flags |= ENTRY_NEEDS_CLASS_CELL;
    }
    if (!update_symbols(ste, scopes, bound, newfree) || !check_unoptimized(ste))
        return false;
    return set_update(free, newfree);
}

}  // namespace

// ---------------------------------------------------------------------------------------

OvTypeObject OvSTEntry_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "symtable entry",
    .tp_basicsize = sizeof(OvSTEntryObject),
    .tp_itemsize = 0,
    .tp_dealloc = reinterpret_cast<OvDestructor>(entry_dealloc),
    .tp_repr = reinterpret_cast<OvReprFunc>(entry_repr),
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_members = entry_members,
};

// Returns a finished table that the caller frees with OvSymtable_Free, or null with an exception
// set. The filename and future pointers are kept without a copy, so they must outlive the table.
OvSymtable *OvSymtable_Build(mod_ty mod, const char *filename, OvFutureFeatures *future)
{
    if (!(OvSTEntry_Type.tp_flags & Ov_TPFLAGS_READY) && OvType_Ready(&OvSTEntry_Type) < 0)
        return nullptr;
    OvObject *top = top_name();
    if (!top)
        return nullptr;
    auto *st = static_cast<OvSymtable *>(OvMem_Malloc(sizeof(OvSymtable)));
    if (!st) {
        OvErr_NoMemory();
        return nullptr;
    }
    // Zeroing lets OvSymtable_Free be called on a table that is only partly filled.
    memset(st, 0, sizeof *st);
    st->st_filename = filename;
    st->st_future = future;
    st->st_stack = OvList_New(0);
    st->st_blocks = OvDict_New();
    if (!st->st_stack || !st->st_blocks) {
        OvSymtable_Free(st);
        return nullptr;
    }
    Recorder rec(st);
    if (!rec.open(top, TYPE_MODULE, mod, 0)) {
        OvSymtable_Free(st);
        return nullptr;
    }
    // Marks module code as unoptimized from the start; check_unoptimized lets the module through
    // in any case, as it is not a function.
    st->st_top->ste_unoptimized = OPT_TOP_BLOCK;
    bool ok = true;
    switch (mod->kind) {
    case Module_kind:
    case Interactive_kind: {
        OvAstSeq *body = mod->kind == Module_kind ? mod->v.Module.body : mod->v.Interactive.body;
        for (int i = 0; ok && i < ov_astseq_len(body); ++i)
            ok = rec.stmt(ov_astseq_get<stmt_ty>(body, i));
        break;
    }
    case Expression_kind:
        ok = rec.expr(mod->v.Expression.body);
        break;
    case Suite_kind:
        OvErr_SetString(OvExc_RuntimeError, "this compiler does not handle Suites");
        ok = false;
        break;
    }
    if (!ok) {
        rec.close();
        OvSymtable_Free(st);
        return nullptr;
    }
    rec.close();
    OvRef free(OvDict_New()), global(OvDict_New());
    // The module has no enclosing function, hence the null bound set. Both result sets are
    // discarded, since nothing lies outside the module to receive them.
    if (!free.p || !global.p || !analyze_block(st->st_top, nullptr, free, global)) {
        OvSymtable_Free(st);
        return nullptr;
    }
    return st;
}

void OvSymtable_Free(OvSymtable *st)
{
    if (!st)
        return;
    // Dropping the dict and the stack releases the table's hold on the entries; the current, top
    // and global pointers own nothing. An entry obtained from OvSymtable_Lookup survives until its
    // caller releases it.
    Ov_XDECREF(st->st_blocks);
    Ov_XDECREF(st->st_stack);
    OvMem_Free(st);
}

OvSTEntryObject *OvSymtable_Lookup(OvSymtable *st, void *key)
{
    OvObject *id = entry_id(key);
    if (!id)
        return nullptr;
    OvObject *v = OvDict_GetItem(st->st_blocks, id);
    Ov_DECREF(id);
    if (!v) {
        OvErr_SetString(OvExc_KeyError, "unknown symbol table entry");
        return nullptr;
    }
    // The dict only lends its reference, so one is added here and the caller must release the
    // result. An unknown key raises KeyError.
    Ov_INCREF(v);
    return reinterpret_cast<OvSTEntryObject *>(v);
}

int OvST_GetScope(OvSTEntryObject *ste, OvObject *name)
{
    OvObject *v = OvDict_GetItem(ste->ste_symbols, name);
    // An unknown name gives 0 instead of an error. The name must already be mangled, and the
    // answer means something only after the analysis has stored the scopes.
    if (!v)
        return 0;
    return static_cast<int>((OvInt_AS_LONG(v) >> SCOPE_OFF) & SCOPE_MASK);
}
