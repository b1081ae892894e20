// A text form of syntax trees for tests: one line, fields in catalogue order, null as
// "null", sequences in brackets, Load contexts left out. With positions on, every statement,
// expression and handler is followed by "@line:col".
#ifndef HALVET_TEST_ASTPRINT_H
#define HALVET_TEST_ASTPRINT_H

#include <string>

#include "Orvane.h"
#include "internal/ast.h"

namespace astprint {

using namespace ovast;

// Turns a tree into text by recursive descent: each node method builds the strings of its
// children, joins them in a fixed order and returns the result. mod() leads to statements, which
// lead to expressions, slices and parameter lists, while list() does the joining for sequences.
// The tree is only read and the sole state is the positions flag, so one Printer can serve several
// trees, and printing can start at any subtree with a public method. Sequence elements are untyped
// pointers, so the cast in each caller of list() must match what that field really holds.
class Printer {
public:
    explicit Printer(bool positions) : positions_(positions) {}

    // The root carries no position of its own, so nothing is appended to it even with positions
    // on.
    std::string mod(mod_ty m)
    {
        if (m == nullptr)
            return "null";
        switch (m->kind) {
        case Module_kind: return "Module(" + stmts(m->v.Module.body) + ")";
        case Interactive_kind: return "Interactive(" + stmts(m->v.Interactive.body) + ")";
        case Expression_kind: return "Expression(" + ex(m->v.Expression.body) + ")";
        case Suite_kind: return "Suite(" + stmts(m->v.Suite.body) + ")";
        }
        // Reached only when the kind is none of the four above, as each case returns.
        return "?mod";
    }

    std::string stmts(OvAstSeq *s)
    {
        return list(s, [this](void *p) { return st((stmt_ty)p); });
    }
    std::string exprs(OvAstSeq *s)
    {
        return list(s, [this](void *p) { return ex((expr_ty)p); });
    }

    // Cases set r and break rather than return, so that the shared last line can add the position.
    // A new kind must do the same or its position is lost.
    std::string st(stmt_ty s)
    {
        if (s == nullptr)
            return "null";
        std::string r;
        switch (s->kind) {
        case FunctionDef_kind:
        case AsyncFunctionDef_kind: {
            // The async form is read through the same union member, so both kinds must keep the
            // same field layout. The async For and With cases below depend on this too.
            auto &f = s->v.FunctionDef;
            r = std::string(s->kind == FunctionDef_kind ? "FunctionDef(" : "AsyncFunctionDef(") +
                obj(f.name) + ", " + args(f.args) + ", " + stmts(f.body) + ", " +
                exprs(f.decorator_list) + ", " + ex(f.returns) + ")";
            break;
        }
        case ClassDef_kind: {
            auto &c = s->v.ClassDef;
            r = "ClassDef(" + obj(c.name) + ", " + exprs(c.bases) + ", " + keywords(c.keywords) +
                ", " + ex(c.starargs) + ", " + ex(c.kwargs) + ", " + stmts(c.body) + ", " +
                exprs(c.decorator_list) + ")";
            break;
        }
        case Return_kind: r = "Return(" + ex(s->v.Return.value) + ")"; break;
        case Delete_kind: r = "Delete(" + exprs(s->v.Delete.targets) + ")"; break;
        case Assign_kind:
            r = "Assign(" + exprs(s->v.Assign.targets) + ", " + ex(s->v.Assign.value) + ")";
            break;
        case AugAssign_kind:
            r = "AugAssign(" + ex(s->v.AugAssign.target) + ", " + op(s->v.AugAssign.op) + ", " +
                ex(s->v.AugAssign.value) + ")";
            break;
        case Print_kind:
            // The newline flag prints as a number: print x, with no destination and the flag set
            // to 1, gives Print(null, [Name(x)], 1).
            r = "Print(" + ex(s->v.Print.dest) + ", " + exprs(s->v.Print.values) + ", " +
                std::to_string(s->v.Print.nl) + ")";
            break;
        case For_kind:
        case AsyncFor_kind:
            r = std::string(s->kind == For_kind ? "For(" : "AsyncFor(") + ex(s->v.For.target) +
                ", " + ex(s->v.For.iter) + ", " + stmts(s->v.For.body) + ", " +
                stmts(s->v.For.orelse) + ")";
            break;
        case While_kind:
            r = "While(" + ex(s->v.While.test) + ", " + stmts(s->v.While.body) + ", " +
                stmts(s->v.While.orelse) + ")";
            break;
        case If_kind:
            r = "If(" + ex(s->v.If.test) + ", " + stmts(s->v.If.body) + ", " +
                stmts(s->v.If.orelse) + ")";
            break;
        case With_kind:
        case AsyncWith_kind:
            r = std::string(s->kind == With_kind ? "With(" : "AsyncWith(") +
                list(s->v.With.items,
                     [this](void *p) {
                         // A with item is printed inline because it has no position; only the
                         // expressions inside it get one.
                         auto w = (withitem_ty)p;
                         return "withitem(" + ex(w->context_expr) + ", " + ex(w->optional_vars) +
                                ")";
                     }) +
                ", " + stmts(s->v.With.body) + ")";
            break;
        case Raise_kind:
            r = "Raise(" + ex(s->v.Raise.type) + ", " + ex(s->v.Raise.inst) + ", " +
                ex(s->v.Raise.tback) + ")";
            break;
        case TryExcept_kind:
            r = "TryExcept(" + stmts(s->v.TryExcept.body) + ", " +
                list(s->v.TryExcept.handlers, [this](void *p) { return handler((excepthandler_ty)p); }) +
                ", " + stmts(s->v.TryExcept.orelse) + ")";
            break;
        case TryFinally_kind:
            r = "TryFinally(" + stmts(s->v.TryFinally.body) + ", " +
                stmts(s->v.TryFinally.finalbody) + ")";
            break;
        case Assert_kind:
            r = "Assert(" + ex(s->v.Assert.test) + ", " + ex(s->v.Assert.msg) + ")";
            break;
        case Import_kind: r = "Import(" + aliases(s->v.Import.names) + ")"; break;
        case ImportFrom_kind:
            // from . import a, at level 1 with no module, gives ImportFrom(null, [a], 1).
            r = "ImportFrom(" + obj(s->v.ImportFrom.module) + ", " +
                aliases(s->v.ImportFrom.names) + ", " + std::to_string(s->v.ImportFrom.level) + ")";
            break;
        case Exec_kind:
            r = "Exec(" + ex(s->v.Exec.body) + ", " + ex(s->v.Exec.globals) + ", " +
                ex(s->v.Exec.locals) + ")";
            break;
        // Global and Nonlocal hold plain identifier strings, so they go through names(); exprs()
        // would misread them as expression nodes.
        case Global_kind: r = "Global(" + names(s->v.Global.names) + ")"; break;
        case Nonlocal_kind: r = "Nonlocal(" + names(s->v.Nonlocal.names) + ")"; break;
        case Expr_kind: r = "Expr(" + ex(s->v.Expr.value) + ")"; break;
        // Kinds without fields print without parentheses but still get a position, as in Pass@3:0.
        case Pass_kind: r = "Pass"; break;
        case Break_kind: r = "Break"; break;
        case Continue_kind: r = "Continue"; break;
        }
        // A kind the switch does not list leaves r empty, so only the position, if enabled, shows
        // up.
        return r + pos(s->lineno, s->col_offset);
    }

    std::string ex(expr_ty e)
    {
        if (e == nullptr)
            return "null";
        std::string r;
        switch (e->kind) {
        case BoolOp_kind:
            // A chain of one operator is a single node with many values: a and b and c gives
            // BoolOp(And, [Name(a), Name(b), Name(c)]).
            r = std::string("BoolOp(") + (e->v.BoolOp.op == And ? "And" : "Or") + ", " +
                exprs(e->v.BoolOp.values) + ")";
            break;
        case BinOp_kind:
            r = "BinOp(" + ex(e->v.BinOp.left) + ", " + op(e->v.BinOp.op) + ", " +
                ex(e->v.BinOp.right) + ")";
            break;
        case UnaryOp_kind: {
            // Indexed directly by the operator number, which must be 1 to 4; slot 0 is a filler
            // because the numbering starts at 1. The order here has to follow the enum.
            static const char *const ops[] = {"?", "Invert", "Not", "UAdd", "USub"};
            r = std::string("UnaryOp(") + ops[e->v.UnaryOp.op] + ", " + ex(e->v.UnaryOp.operand) +
                ")";
            break;
        }
        case Lambda_kind:
            r = "Lambda(" + args(e->v.Lambda.args) + ", " + ex(e->v.Lambda.body) + ")";
            break;
        case IfExp_kind:
            r = "IfExp(" + ex(e->v.IfExp.test) + ", " + ex(e->v.IfExp.body) + ", " +
                ex(e->v.IfExp.orelse) + ")";
            break;
        case Dict_kind:
            // Keys and values are two parallel lists, paired by index: {a: 1} gives
            // Dict([Name(a)], [Num(1)]).
            r = "Dict(" + exprs(e->v.Dict.keys) + ", " + exprs(e->v.Dict.values) + ")";
            break;
        case Set_kind: r = "Set(" + exprs(e->v.Set.elts) + ")"; break;
        case ListComp_kind:
            r = "ListComp(" + ex(e->v.ListComp.elt) + ", " + comps(e->v.ListComp.generators) + ")";
            break;
        case SetComp_kind:
            r = "SetComp(" + ex(e->v.SetComp.elt) + ", " + comps(e->v.SetComp.generators) + ")";
            break;
        case DictComp_kind:
            r = "DictComp(" + ex(e->v.DictComp.key) + ", " + ex(e->v.DictComp.value) + ", " +
                comps(e->v.DictComp.generators) + ")";
            break;
        case GeneratorExp_kind:
            r = "GeneratorExp(" + ex(e->v.GeneratorExp.elt) + ", " +
                comps(e->v.GeneratorExp.generators) + ")";
            break;
        case Await_kind: r = "Await(" + ex(e->v.Await.value) + ")"; break;
        case Yield_kind: r = "Yield(" + ex(e->v.Yield.value) + ")"; break;
        case YieldFrom_kind: r = "YieldFrom(" + ex(e->v.YieldFrom.value) + ")"; break;
        case Compare_kind: {
            // Same scheme as for unary operators: the numbers 1 to 10 index the table directly, so
            // its order must follow the enum.
            static const char *const ops[] = {"?",  "Eq", "NotEq", "Lt", "LtE",  "Gt",
                                              "GtE", "Is", "IsNot", "In", "NotIn"};
            std::string o = "[";
            // This sequence holds the operator numbers themselves, not pointers to nodes, so
            // list() cannot be used. For a < b <= c the loop leaves "[Lt, LtE" and the line below
            // closes the bracket, giving Compare(Name(a), [Lt, LtE], [Name(b), Name(c)]).
            for (int i = 0; i < ov_astseq_len(e->v.Compare.ops); i++)
                o += std::string(i ? ", " : "") + ops[e->v.Compare.ops->elements[i]];
            r = "Compare(" + ex(e->v.Compare.left) + ", " + o + "], " +
                exprs(e->v.Compare.comparators) + ")";
            break;
        }
        case Call_kind: {
            auto &c = e->v.Call;
            // f(a, k=1) gives Call(Name(f), [Name(a)], [k=Num(1)], null, null); the last two are
            // the star arguments.
            r = "Call(" + ex(c.func) + ", " + exprs(c.args) + ", " + keywords(c.keywords) + ", " +
                ex(c.starargs) + ", " + ex(c.kwargs) + ")";
            break;
        }
        case Repr_kind: r = "Repr(" + ex(e->v.Repr.value) + ")"; break;
        case Num_kind: r = "Num(" + repr(e->v.Num.n) + ")"; break;
        // The repr keeps quotes and escapes newlines, so the output stays on one line and Str('1')
        // differs from Num(1).
        case Str_kind: r = "Str(" + repr(e->v.Str.s) + ")"; break;
        case Attribute_kind:
            // No separator is written before the context, because ctx() supplies its own comma or
            // nothing: a.b gives Attribute(Name(a), b) when loaded and Attribute(Name(a), b,
            // Store) when assigned.
            r = "Attribute(" + ex(e->v.Attribute.value) + ", " + obj(e->v.Attribute.attr) +
                ctx(e->v.Attribute.ctx) + ")";
            break;
        case Subscript_kind:
            r = "Subscript(" + ex(e->v.Subscript.value) + ", " + sl(e->v.Subscript.slice) +
                ctx(e->v.Subscript.ctx) + ")";
            break;
        case Name_kind: r = "Name(" + obj(e->v.Name.id) + ctx(e->v.Name.ctx) + ")"; break;
        case List_kind: r = "List(" + exprs(e->v.List.elts) + ctx(e->v.List.ctx) + ")"; break;
        case Tuple_kind: r = "Tuple(" + exprs(e->v.Tuple.elts) + ctx(e->v.Tuple.ctx) + ")"; break;
        }
        return r + pos(e->lineno, e->col_offset);
    }

    // Slices have no position, so only the expressions inside show one. The index in a[1:2, 3]
    // recurses through the dimensions and gives ExtSlice([Slice(Num(1), Num(2), null),
    // Index(Num(3))]).
    std::string sl(slice_ty s)
    {
        if (s == nullptr)
            return "null";
        switch (s->kind) {
        case Ellipsis_kind: return "Ellipsis";
        case Slice_kind:
            return "Slice(" + ex(s->v.Slice.lower) + ", " + ex(s->v.Slice.upper) + ", " +
                   ex(s->v.Slice.step) + ")";
        case ExtSlice_kind:
            return "ExtSlice(" + list(s->v.ExtSlice.dims, [this](void *p) { return sl((slice_ty)p); }) +
                   ")";
        case Index_kind: return "Index(" + ex(s->v.Index.value) + ")";
        }
        return "?slice";
    }

    // All eight fields are printed even when absent, so a field's place in the text tells what it
    // is. With empty sequences, the parameters a, *r give arguments([a], r, null, [], null, null,
    // [], []).
    std::string args(arguments_ty a)
    {
        if (a == nullptr)
            return "null";
        return "arguments(" + arglist(a->args) + ", " + obj(a->vararg) + ", " +
               ex(a->varargannotation) + ", " + arglist(a->kwonlyargs) + ", " + obj(a->kwarg) +
               ", " + ex(a->kwargannotation) + ", " + exprs(a->defaults) + ", " +
               exprs(a->kw_defaults) + ")";
    }

    // A plain parameter prints as its bare name, an annotated one as a: Name(int), and a tuple
    // parameter (b, c) as Nested[b, c]. Any kind other than SimpleArg is read as nested.
    std::string arg(arg_ty a)
    {
        if (a == nullptr)
            return "null";
        if (a->kind == SimpleArg_kind) {
            if (a->v.SimpleArg.annotation == nullptr)
                return obj(a->v.SimpleArg.arg);
            return obj(a->v.SimpleArg.arg) + ": " + ex(a->v.SimpleArg.annotation);
        }
        return "Nested" + arglist(a->v.NestedArgs.args);
    }

private:
    bool positions_;

    // The callback runs once per element, in order, and the separator goes before every element
    // but the first, so an empty sequence gives []. There is no null test here; a null sequence is
    // left to ov_astseq_len.
    template <typename F>
    std::string list(OvAstSeq *s, F each)
    {
        std::string r = "[";
        for (int i = 0; i < ov_astseq_len(s); i++) {
            if (i)
                r += ", ";
            r += each(s->elements[i]);
        }
        return r + "]";
    }
    std::string arglist(OvAstSeq *s)
    {
        return list(s, [this](void *p) { return arg((arg_ty)p); });
    }
    std::string keywords(OvAstSeq *s)
    {
        return list(s, [this](void *p) {
            auto k = (keyword_ty)p;
            return obj(k->arg) + "=" + ex(k->value);
        });
    }
    std::string aliases(OvAstSeq *s)
    {
        return list(s, [this](void *p) {
            auto a = (alias_ty)p;
            // A null asname means the import has no "as" part; otherwise the entry reads like the
            // source, such as os as o.
            return a->asname != nullptr ? obj(a->name) + " as " + obj(a->asname) : obj(a->name);
        });
    }
    std::string names(OvAstSeq *s)
    {
        return list(s, [this](void *p) { return obj((OvObject *)p); });
    }
    std::string comps(OvAstSeq *s)
    {
        return list(s, [this](void *p) {
            // The conditions are a list because one for clause may carry several ifs, or none,
            // which prints as [].
            auto c = (comprehension_ty)p;
            return "comprehension(" + ex(c->target) + ", " + ex(c->iter) + ", " + exprs(c->ifs) +
                   ")";
        });
    }
    // The handler itself must not be null, but its type and name may be: a bare except with pass
    // gives ExceptHandler(null, null, [Pass]). The name is an expression, so it goes through ex()
    // and shows its context.
    std::string handler(excepthandler_ty h)
    {
        return "ExceptHandler(" + ex(h->v.ExceptHandler.type) + ", " + ex(h->v.ExceptHandler.name) +
               ", " + stmts(h->v.ExceptHandler.body) + ")" + pos(h->lineno, h->col_offset);
    }
    static std::string op(int o)
    {
        static const char *const ops[] = {"?",      "Add",    "Sub",    "Mult",  "MatMult",
                                          "Div",    "Mod",    "Pow",    "LShift", "RShift",
                                          "BitOr",  "BitXor", "BitAnd", "FloorDiv"};
        // Operator numbers run from 1 to 13 in table order, so 3 gives Mult; 0 or anything above
        // 13 gives "?" instead of reading outside the table.
        return o >= 1 && o <= 13 ? ops[o] : "?";
    }
    static std::string ctx(expr_context_ty c)
    {
        static const char *const names[] = {"?", "Load", "Store", "Del", "AugLoad", "AugStore",
                                            "Param"};
        // Load is by far the usual context, so leaving it out keeps expected strings short. Other
        // values index the table and must be 1 to 6.
        return c == Load ? "" : std::string(", ") + names[c];
    }
    std::string pos(int line, int col)
    {
        // Returns an empty string when positions are off, which lets callers append the result
        // without testing the flag.
        return positions_ ? "@" + std::to_string(line) + ":" + std::to_string(col) : "";
    }
    // Identifiers as they are.
    static std::string obj(OvObject *o)
    {
        // Optional identifiers, such as a missing *args name, arrive here as null.
        if (o == nullptr)
            return "null";
        if (!OvString_Check(o))
            return "<not a str>";
        // Built from pointer and length, so a zero byte inside the string does not cut it short.
        return std::string(OvString_AS_STRING(o), (size_t)OvString_GET_SIZE(o));
    }
    static std::string repr(OvObject *o)
    {
        OvObject *r = OvObject_Repr(o);
        if (r == nullptr) {
            // The error is cleared so that printing leaves no exception pending to disturb the
            // test that called it.
            OvErr_Clear();
            return "<repr failed>";
        }
        // The characters are copied before the reference is released, since that may free the
        // buffer they live in.
        std::string t(OvString_AS_STRING(r), (size_t)OvString_GET_SIZE(r));
        Ov_DECREF(r);
        return t;
    }
};

inline std::string dump(mod_ty m, bool positions = false) { return Printer(positions).mod(m); }

}  // namespace astprint

#endif
