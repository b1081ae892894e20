// The AST builder: turns the parser's concrete syntax tree into the abstract syntax tree,
// allocated in an arena. It picks the module kind from the start symbol, collapses the
// grammar's precedence layers, fills the contexts of assignment targets, rejects what the
// grammar accepts but the language forbids, issues the -3 porting warnings and decodes
// number and string literals.
#include "internal/ast.h"
#include "internal/core.h"
#include "internal/ref.h"
#include "grammar_symbols.h"
#include "code.h"
#include "dtoa.h"
#include "ovcstr.h"
#include "ovdebug.h"
#include "ovstrtod.h"
#include "ovtoken.h"
#include "unicodecodecs.h"
#include "warnings.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

// Conversion starts in _OvAST_FromNodeEx, which settles the source encoding and literal flags in a
// Conv and hands the root to convert. From there the statement, suite and expression converters
// call each other down the tree, and parse_number and parse_strings make the constants. Nodes,
// sequences and kept objects live in the arena, so a failing converter simply returns and leaves
// them there. Failure travels up as null or 0 with an exception pending, and finish_syntax_error
// completes a SyntaxError at the top. Sequences are sized by a count and then filled, so the
// counting code and the filling loops must agree.
OV_SOURCE_FILE("Orvane\\ast");

using namespace ovast;

namespace {

// ---------------------------------------------------------------------------------------
// Conversion state and tree access

struct Conv {
    // Borrowed: it points to a literal or to the text of the encoding_decl node, so the concrete
    // tree must outlive the conversion. parse_string compares it to choose between copying,
    // recoding and decoding.
    const char *encoding;  // source encoding of string literals; null when none is known
    // Just the starting value for a token: parse_string sets its own copy to 1 for a u prefix and
    // to 0 for a b prefix.
    int future_unicode;    // unprefixed string literals are unicode
    // Owns what the converters build, so the resulting tree is valid only while this arena exists.
    OvArena *arena;
    // May be null; porting_warning then reports under a placeholder name.
    const char *filename;
};

inline int nch(const OvNode *n) { return n->nchildren; }
// Children lie by value in one array, so the result points into the parent. There is no bounds
// check: callers compare with nch first or rely on the shape the grammar guarantees.
inline OvNode *kid(const OvNode *n, int i) { return &n->children[i]; }
inline int kind_of(const OvNode *n) { return n->type; }
inline const char *text_of(const OvNode *n) { return n->str != nullptr ? n->str : ""; }
// A node without text matches nothing, so the question may be put to a nonterminal too.
// conv_if_stmt uses this when it probes the third child from the end, which can be a test node.
inline bool is_text(const OvNode *n, const char *s) { return n->str != nullptr && strcmp(n->str, s) == 0; }

// ---------------------------------------------------------------------------------------
// Errors and warnings

// Sets SyntaxError (message, line of the node); always 0 so that callers can return it.
int syntax_error(const OvNode *n, const char *msg)
{
    // A provisional form without file name and source text. finish_syntax_error recognises exactly
    // this shape, a pair whose second item is an int, so the two must change together.
    OvObject *value = Ov_BuildValue("(zi)", msg, n->lineno);
    // When the pair cannot be built, the exception of that failure stays pending and the caller
    // still gets a 0.
    if (value == nullptr)
        return 0;
    OvErr_SetObject(OvExc_SyntaxError, value);
    Ov_DECREF(value);
    return 0;
}

// A pending SyntaxError of the form (message, line) becomes
// (message, (filename, line, None, source line or None)).
void finish_syntax_error(const char *filename)
{
    // Runs after a failed conversion, with an exception pending. SystemError, MemoryError and the
    // like pass through unchanged.
    if (!OvErr_ExceptionMatches(OvExc_SyntaxError))
        return;
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    // A SyntaxError whose value has another shape did not come from syntax_error and goes back as
    // it was. OvErr_Fetch handed over three references, and OvErr_Restore takes them back.
    if (value == nullptr || !OvTuple_Check(value) || OvTuple_GET_SIZE(value) != 2 ||
        !OvInt_Check(OvTuple_GET_ITEM(value, 1))) {
        OvErr_Restore(type, value, tb);
        return;
    }
    OvObject *msg = OvTuple_GET_ITEM(value, 0);
    Ov_long lineno = OvInt_AsLong(OvTuple_GET_ITEM(value, 1));
    OvObject *line = OvErr_ProgramText(filename, (int)lineno);
    // The source line is a mere extra. If it cannot be had, an error from the lookup must not hide
    // the syntax error, so it is cleared and None takes the place of the text. None gains a
    // reference here because the build below consumes one.
    if (line == nullptr) {
        OvErr_Clear();
        Ov_INCREF(Ov_None);
        line = Ov_None;
    }
    // N takes over the reference to line, while O adds its own to None, so line is not released
    // afterwards.
    OvObject *loc = Ov_BuildValue("(ziON)", filename, (int)lineno, Ov_None, line);
    OvObject *full = loc != nullptr ? OvTuple_Pack(2, msg, loc) : nullptr;
    Ov_XDECREF(loc);
    if (full == nullptr) {
        // Keep the unfinished error rather than losing it.
        OvErr_Clear();
        OvErr_Restore(type, value, tb);
        return;
    }
    // msg is borrowed from value, so value can go only now that OvTuple_Pack holds its own
    // references.
    Ov_DECREF(value);
    OvErr_Restore(type, full, tb);
}

// A SyntaxWarning at the node under -3; a warning turned into an error becomes the syntax
// error of the node. 1 to go on, 0 on failure.
int porting_warning(Conv *c, const OvNode *n, const char *msg)
{
    const char *file = c->filename != nullptr ? c->filename : "<unknown>";
    if (OvErr_WarnExplicit(OvExc_SyntaxWarning, msg, file, n->lineno, nullptr, nullptr) < 0) {
        // Other failures, such as running out of memory, stay pending as they are. The warning has
        // to be cleared before syntax_error sets its replacement.
        if (OvErr_ExceptionMatches(OvExc_SyntaxWarning)) {
            OvErr_Clear();
            syntax_error(n, msg);
        }
        return 0;
    }
    return 1;
}

// The check on names that get bound.
int check_name(Conv *c, const OvNode *n, const char *name)
{
    // Returns 1 when the name may be bound and 0 with an exception pending. None and __debug__ are
    // refused whatever the flags, while True and False merely draw a warning under -3. The test
    // works on the text, so it can run before an identifier object exists.
    if (strcmp(name, "None") == 0)
        return syntax_error(n, "cannot assign to None");
    if (strcmp(name, "__debug__") == 0)
        return syntax_error(n, "cannot assign to __debug__");
    if (Ov_Ov3kWarningFlag && (strcmp(name, "True") == 0 || strcmp(name, "False") == 0))
        return porting_warning(c, n, "assignment to True or False is forbidden in 3.x");
    return 1;
}

// An object handed to the arena, which releases it with the tree; null (and the object
// released) when that fails.
OvObject *keep(Conv *c, OvObject *o)
{
    if (o == nullptr)
        return nullptr;
    // On success the arena's list holds the object and the caller's reference has been dropped, so
    // the pointer returned is borrowed. On failure the reference is still held here and must be
    // released.
    if (OvArena_AddOvObject(c->arena, o) < 0) {
        Ov_DECREF(o);
        return nullptr;
    }
    // Since null passes straight through, a creating call can be nested in the argument and the
    // caller tests one result for both failures.
    return o;
}

// Null means that either the string or its registration failed, with the exception set. The caller
// must not release the result, because the arena owns it.
OvObject *identifier(Conv *c, const char *s) { return keep(c, OvString_InternFromString(s)); }

// Slots start out zeroed, and n may be 0, which gives an empty but non-null sequence. A null
// result from here therefore means failure, although AST fields elsewhere use a null sequence for
// an empty one.
OvAstSeq *new_seq(Conv *c, Ov_ssize_t n) { return _OvAstSeq_New(n, c->arena); }

// ---------------------------------------------------------------------------------------
// Forward declarations

expr_ty conv_expr(Conv *c, const OvNode *n);
expr_ty conv_testlist(Conv *c, const OvNode *n);
OvAstSeq *conv_suite(Conv *c, const OvNode *n);
stmt_ty conv_stmt(Conv *c, const OvNode *n);
arguments_ty conv_arguments(Conv *c, const OvNode *n);
expr_ty conv_call(Conv *c, const OvNode *n, expr_ty func);
OvObject *parse_number(Conv *c, const char *s);
OvObject *parse_strings(Conv *c, const OvNode *n);

// ---------------------------------------------------------------------------------------
// Assignment targets

int set_context(Conv *c, expr_ty e, expr_context_ty ctx, const OvNode *n)
{
    // The grammar parses a target as an ordinary expression, so the converters build it with Load
    // and the context is rewritten here afterwards. A permitted list or tuple sets elts, whose
    // elements are then visited; a forbidden kind sets what, the word for the message. No case
    // leaves both set.
    OvAstSeq *elts = nullptr;
    const char *what = nullptr;
    switch (e->kind) {
    case Attribute_kind:
        // An attribute name is checked like a plain one, so x.None = 1 is refused. Deleting binds
        // nothing and skips the check.
        if (ctx == Store && !check_name(c, n, OvString_AS_STRING(e->v.Attribute.attr)))
            return 0;
        e->v.Attribute.ctx = ctx;
        break;
    case Subscript_kind:
        e->v.Subscript.ctx = ctx;
        break;
    case Name_kind:
        if (ctx == Store && !check_name(c, n, OvString_AS_STRING(e->v.Name.id)))
            return 0;
        e->v.Name.ctx = ctx;
        break;
    case List_kind:
        e->v.List.ctx = ctx;
        elts = e->v.List.elts;
        break;
    case Tuple_kind:
        // Covers the null elts that conv_atom gives to (), whose length reads as 0. An empty list
        // is not refused: it takes the context and the loop below has nothing to visit.
        if (ov_astseq_len(e->v.Tuple.elts) == 0) {
            what = "()";
            break;
        }
        e->v.Tuple.ctx = ctx;
        elts = e->v.Tuple.elts;
        break;
    case BoolOp_kind:
    case BinOp_kind:
    case UnaryOp_kind: what = "operator"; break;
    case Lambda_kind: what = "lambda"; break;
    case IfExp_kind: what = "conditional expression"; break;
    case Dict_kind:
    case Set_kind:
    case Num_kind:
    case Str_kind: what = "literal"; break;
    case ListComp_kind: what = "list comprehension"; break;
    case SetComp_kind: what = "set comprehension"; break;
    case DictComp_kind: what = "dict comprehension"; break;
    case GeneratorExp_kind: what = "generator expression"; break;
    case Await_kind: what = "await expression"; break;
    case Yield_kind:
    case YieldFrom_kind: what = "yield expression"; break;
    case Compare_kind: what = "comparison"; break;
    case Call_kind: what = "function call"; break;
    case Repr_kind: what = "repr"; break;
    default:
        // Reached by an expression kind without a case above; a new kind has to be added to this
        // switch before it can appear in a target position.
        OvErr_Format(OvExc_SystemError, "unexpected expression in assignment %d (line %d)",
                     (int)e->kind, e->lineno);
        return 0;
    }
    if (what != nullptr) {
        char buf[300];
        // The callers pass Store or Del, so f() = 1 gives "can't assign to function call" and del
        // f() gives "can't delete function call".
        snprintf(buf, sizeof buf, "can't %s %s", ctx == Store ? "assign to" : "delete", what);
        return syntax_error(n, buf);
    }
    // elts is still null for names, attributes and subscripts, and the loop relies on a null
    // sequence having length 0. For (a, (b, c)) the recursion marks both tuples and the three
    // names. The elements have no node at hand, so their errors are reported at n, the whole
    // target.
    for (int i = 0; i < ov_astseq_len(elts); i++) {
        if (!set_context(c, ov_astseq_get<expr_ty>(elts, i), ctx, n))
            return 0;
    }
    return 1;
}

// Every second child of an exprlist as a target of the context.
OvAstSeq *conv_exprlist(Conv *c, const OvNode *n, expr_context_ty ctx)
{
    // Elements and commas alternate: a, b has 3 children and gives (3 + 1) / 2 = 2 slots, and a
    // trailing comma makes 4 children but still 2 slots. Child i goes to slot i / 2.
    OvAstSeq *seq = new_seq(c, (nch(n) + 1) / 2);
    if (seq == nullptr)
        return nullptr;
    for (int i = 0; i < nch(n); i += 2) {
        expr_ty e = conv_expr(c, kid(n, i));
        if (e == nullptr || !set_context(c, e, ctx, kid(n, i)))
            return nullptr;
        seq->elements[i / 2] = e;
    }
    return seq;
}

// The target of a for clause: the only element, or a Tuple of them at the first one.
expr_ty for_target(Conv *c, const OvNode *exprlist_node)
{
    OvAstSeq *targets = conv_exprlist(c, exprlist_node, Store);
    if (targets == nullptr)
        return nullptr;
    // The comma decides, not the number of targets: for x in y yields the bare name, while for x,
    // in y has two children and stays a one-element Tuple. That Tuple is created with Store
    // directly because conv_exprlist has set the context on the elements alone.
    expr_ty first = ov_astseq_get<expr_ty>(targets, 0);
    if (nch(exprlist_node) == 1)
        return first;
    return Tuple(targets, Store, first->lineno, first->col_offset, c->arena);
}

// ---------------------------------------------------------------------------------------
// Expressions

// Every second child converted.
OvAstSeq *seq_for_testlist(Conv *c, const OvNode *n)
{
    // Odd children are skipped unread. They may be commas or, when conv_expr passes an and_test or
    // or_test, the operator words, so one routine serves lists, tuples, sets and boolean operands.
    OvAstSeq *seq = new_seq(c, (nch(n) + 1) / 2);
    if (seq == nullptr)
        return nullptr;
    for (int i = 0; i < nch(n); i += 2) {
        expr_ty e = conv_expr(c, kid(n, i));
        if (e == nullptr)
            return nullptr;
        seq->elements[i / 2] = e;
    }
    return seq;
}

// One child is returned as itself, without a Tuple around it. A trailing comma makes two children,
// so "a," becomes a Tuple of one element.
expr_ty conv_testlist(Conv *c, const OvNode *n)
{
    if (nch(n) == 1)
        return conv_expr(c, kid(n, 0));
    OvAstSeq *elts = seq_for_testlist(c, n);
    if (elts == nullptr)
        return nullptr;
    return Tuple(elts, Load, n->lineno, n->col_offset, c->arena);
}

// Power is not in the table because conv_power builds that node itself. Unlike augassign_operator,
// an unknown token sets no exception here.
operator_ty binary_operator(const OvNode *n)
{
    switch (kind_of(n)) {
    case VBAR: return BitOr;
    case CIRCUMFLEX: return BitXor;
    case AMPER: return BitAnd;
    case LEFTSHIFT: return LShift;
    case RIGHTSHIFT: return RShift;
    case PLUS: return Add;
    case MINUS: return Sub;
    case STAR: return Mult;
    case AT: return MatMult;
    case SLASH: return Div;
    case DOUBLESLASH: return FloorDiv;
    case PERCENT: return Mod;
    default: return (operator_ty)0;  // the constructor reports the missing operator
    }
}

// Builds a left-leaning tree. For a - b - c, with five children, the first BinOp takes children 0
// to 2; then i = 3 picks up the second minus and c, giving (a - b) - c. The first node has the
// position of n, each later one that of its operator token. A null result stops the loop and is
// returned.
expr_ty conv_binop_chain(Conv *c, const OvNode *n)
{
    expr_ty left = conv_expr(c, kid(n, 0));
    expr_ty right = left != nullptr ? conv_expr(c, kid(n, 2)) : nullptr;
    if (right == nullptr)
        return nullptr;
    expr_ty result = BinOp(left, binary_operator(kid(n, 1)), right, n->lineno, n->col_offset,
                           c->arena);
    for (int i = 3; result != nullptr && i + 1 < nch(n); i += 2) {
        const OvNode *op = kid(n, i);
        expr_ty next = conv_expr(c, kid(n, i + 1));
        if (next == nullptr)
            return nullptr;
        result = BinOp(result, binary_operator(op), next, op->lineno, op->col_offset, c->arena);
    }
    return result;
}

// One cmpop from a comp_op node; 0 with SystemError.
int comparison_operator(const OvNode *n)
{
    // The result 0 stands for failure in conv_comparison, so no cmpop may have the value 0.
    if (nch(n) == 1) {
        const OvNode *t = kid(n, 0);
        switch (kind_of(t)) {
        case LESS: return Lt;
        case GREATER: return Gt;
        case EQEQUAL: return Eq;
        case NOTEQUAL: return NotEq;
        case LESSEQUAL: return LtE;
        case GREATEREQUAL: return GtE;
        case NAME:
            if (is_text(t, "in"))
                return In;
            if (is_text(t, "is"))
                return Is;
            break;
        default: break;
        }
        OvErr_Format(OvExc_SystemError, "invalid comp_op: %s", text_of(t));
        return 0;
    }
    if (nch(n) == 2) {
        if (kind_of(kid(n, 0)) == NAME && kind_of(kid(n, 1)) == NAME) {
            // "not in" is known by its second word and "is not" by its first, which is enough to
            // tell the two apart.
            if (is_text(kid(n, 1), "in"))
                return NotIn;
            if (is_text(kid(n, 0), "is"))
                return IsNot;
        }
        OvErr_Format(OvExc_SystemError, "invalid comp_op: %s %s", text_of(kid(n, 0)),
                     text_of(kid(n, 1)));
        return 0;
    }
    OvErr_Format(OvExc_SystemError, "invalid comp_op: has %d children", nch(n));
    return 0;
}

// A chain stays one node: a < b < c has five children, hence 5 / 2 = 2 pairs, and becomes left a,
// operators Lt and Lt, comparators b and c. Operators sit at the odd children, so i = 1 and 3 fill
// slots 0 and 1. The left operand is converted last, so if several operands are bad, the error of
// a later one is reported.
expr_ty conv_comparison(Conv *c, const OvNode *n)
{
    int count = nch(n) / 2;
    OvAstIntSeq *ops = _OvAstIntSeq_New(count, c->arena);
    OvAstSeq *comparators = ops != nullptr ? new_seq(c, count) : nullptr;
    if (comparators == nullptr)
        return nullptr;
    for (int i = 1; i < nch(n); i += 2) {
        int op = comparison_operator(kid(n, i));
        if (op == 0)
            return nullptr;
        expr_ty e = conv_expr(c, kid(n, i + 1));
        if (e == nullptr)
            return nullptr;
        ops->elements[i / 2] = op;
        comparators->elements[i / 2] = e;
    }
    expr_ty left = conv_expr(c, kid(n, 0));
    if (left == nullptr)
        return nullptr;
    return Compare(left, ops, comparators, n->lineno, n->col_offset, c->arena);
}

// Without parameters the children are the keyword, the colon and the body, three in all. An
// arguments record with null fields is built for that case, since a null record would mean
// failure. Otherwise child 1 is the varargslist, which conv_arguments accepts directly.
expr_ty conv_lambda(Conv *c, const OvNode *n)
{
    arguments_ty args;
    if (nch(n) == 3)
        args = arguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         c->arena);
    else
        args = conv_arguments(c, kid(n, 1));
    if (args == nullptr)
        return nullptr;
    expr_ty body = conv_expr(c, kid(n, nch(n) - 1));
    if (body == nullptr)
        return nullptr;
    return Lambda(args, body, n->lineno, n->col_offset, c->arena);
}

// Source order is body, test, alternative, at children 0, 2 and 4, whereas the constructor takes
// the test first. Each conversion runs only if the one before it succeeded, so a single null check
// at the end covers the three.
expr_ty conv_ifexp(Conv *c, const OvNode *n)
{
    expr_ty body = conv_expr(c, kid(n, 0));
    expr_ty test = body != nullptr ? conv_expr(c, kid(n, 2)) : nullptr;
    expr_ty orelse = test != nullptr ? conv_expr(c, kid(n, 4)) : nullptr;
    if (orelse == nullptr)
        return nullptr;
    return IfExp(test, body, orelse, n->lineno, n->col_offset, c->arena);
}

// ---- Comprehensions ----

// The node kinds of one comprehension chain: list_for / list_iter / list_if in list
// comprehensions, comp_for / comp_iter / comp_if in the others.
struct Chain {
    // The walkers below compare node kinds with these fields instead of fixed symbols. for_kind
    // also tells conv_generators how to convert the iterable.
    int for_kind, iter_kind, if_kind;
    const char *fors_error, *ifs_error;
};
constexpr Chain list_chain = {list_for, list_iter, list_if, "logic error in count_list_fors",
                              "logic error in count_list_ifs"};
constexpr Chain comp_chain = {comp_for, comp_iter, comp_if, "logic error in count_comp_fors",
                              "logic error in count_comp_ifs"};

// For clauses along the chain from its first for clause; -1 with SystemError for a
// malformed chain.
int count_fors(const OvNode *n, const Chain &k)
{
    // In [x for a in b if c for d in e] the first for has five children, its iter node holds an if
    // with three, and the iter node of that holds a second for with four. The outer loop counts
    // the two for clauses, the inner one skips the conditions between them, and the result is 2.
    int fors = 0;
    for (;;) {
        if (kind_of(n) != k.for_kind)
            break;
        fors++;
        // The fifth child is the optional rest of the chain; without it this is the last clause.
        if (nch(n) != 5)
            return fors;
        n = kid(n, 4);  // the iter node
        for (;;) {
            if (kind_of(n) != k.iter_kind || nch(n) < 1)
                goto malformed;
            n = kid(n, 0);
            if (kind_of(n) == k.for_kind)
                break;
            if (kind_of(n) != k.if_kind)
                goto malformed;
            // A condition with two children has nothing after it, so the chain ends on an if.
            if (nch(n) != 3)
                return fors;
            n = kid(n, 2);
        }
    }
malformed:
    OvErr_SetString(OvExc_SystemError, k.fors_error);
    return -1;
}

// If clauses from an iter node up to the next for clause.
int count_ifs(const OvNode *n, const Chain &k)
{
    // Starts at the iter node after a for clause. "if c if d for ..." counts two and stops at the
    // next for; a for that follows directly gives 0.
    int ifs = 0;
    for (;;) {
        if (kind_of(n) != k.iter_kind || nch(n) < 1) {
            OvErr_SetString(OvExc_SystemError, k.ifs_error);
            return -1;
        }
        const OvNode *ch = kid(n, 0);
        if (kind_of(ch) == k.for_kind)
            return ifs;
        ifs++;
        if (nch(ch) == 2)
            return ifs;
        n = kid(ch, 2);
    }
}

// The comprehension records of a chain: 'for' exprlist 'in' iter [iter_node], each with
// the conditions that follow it. A list comprehension's iterable is a testlist_safe.
OvAstSeq *conv_generators(Conv *c, const OvNode *n, const Chain &k)
{
    // The count fixes the number of records and also checks the shape of the chain, so the walk
    // below follows the child indexes without testing them again. In that walk n moves along the
    // chain, from one for clause to the next.
    int fors = count_fors(n, k);
    if (fors < 0)
        return nullptr;
    OvAstSeq *generators = new_seq(c, fors);
    if (generators == nullptr)
        return nullptr;
    for (int i = 0; i < fors; i++) {
        expr_ty target = for_target(c, kid(n, 1));
        expr_ty iter = nullptr;
        if (target != nullptr)
            iter = k.for_kind == list_for ? conv_testlist(c, kid(n, 3)) : conv_expr(c, kid(n, 3));
        // The conditions start as null and are filled in below, if anything follows the clause.
        // The last for of a chain with no condition keeps the null.
        comprehension_ty comp = iter != nullptr ? comprehension(target, iter, nullptr, c->arena)
                                                : nullptr;
        if (comp == nullptr)
            return nullptr;
        if (nch(n) == 5) {
            n = kid(n, 4);
            // Counting from here stops at the next for, so each record receives just the
            // conditions that stand directly behind its own clause.
            int count = count_ifs(n, k);
            if (count < 0)
                return nullptr;
            OvAstSeq *ifs = new_seq(c, count);
            if (ifs == nullptr)
                return nullptr;
            for (int j = 0; j < count; j++) {
                n = kid(n, 0);  // 'if' old_test [iter_node]
                expr_ty cond = conv_expr(c, kid(n, 1));
                if (cond == nullptr)
                    return nullptr;
                ifs->elements[j] = cond;
                if (nch(n) == 3)
                    n = kid(n, 2);
            }
            // n is an iter node here if there were no conditions or the last one was followed by
            // another clause; its child is then the for clause of the next round. If the chain
            // ended on a condition, n is that if node and the outer loop is finished as well.
            if (kind_of(n) == k.iter_kind)
                n = kid(n, 0);  // the next for clause
            comp->ifs = ifs;
        }
        generators->elements[i] = comp;
    }
    return generators;
}

// n is the node between the brackets, with the element at child 0 and the first for clause at
// child 1. The resulting node takes its position from there, not from the bracket.
expr_ty conv_listcomp(Conv *c, const OvNode *n)
{
    expr_ty elt = conv_expr(c, kid(n, 0));
    OvAstSeq *generators = elt != nullptr ? conv_generators(c, kid(n, 1), list_chain) : nullptr;
    if (generators == nullptr)
        return nullptr;
    return ListComp(elt, generators, n->lineno, n->col_offset, c->arena);
}

OvAstSeq *conv_comprehensions(Conv *c, const OvNode *n) { return conv_generators(c, n, comp_chain); }

// elt comp_for (a testlist_comp or an argument).
expr_ty conv_genexp(Conv *c, const OvNode *n)
{
    // The parenthesised form and the sole call argument have the same two children, so conv_atom
    // and conv_call share this routine. The position is that of the element's node, inside the
    // parentheses.
    expr_ty elt = conv_expr(c, kid(n, 0));
    OvAstSeq *generators = elt != nullptr ? conv_comprehensions(c, kid(n, 1)) : nullptr;
    if (generators == nullptr)
        return nullptr;
    return GeneratorExp(elt, generators, n->lineno, n->col_offset, c->arena);
}

// Has the same shape as a generator expression: element, then comp_for.
expr_ty conv_setcomp(Conv *c, const OvNode *n)
{
    expr_ty elt = conv_expr(c, kid(n, 0));
    OvAstSeq *generators = elt != nullptr ? conv_comprehensions(c, kid(n, 1)) : nullptr;
    if (generators == nullptr)
        return nullptr;
    return SetComp(elt, generators, n->lineno, n->col_offset, c->arena);
}

// The children are key, colon, value and comp_for, hence the indexes 0, 2 and 3.
expr_ty conv_dictcomp(Conv *c, const OvNode *n)
{
    expr_ty key = conv_expr(c, kid(n, 0));
    expr_ty value = key != nullptr ? conv_expr(c, kid(n, 2)) : nullptr;
    OvAstSeq *generators = value != nullptr ? conv_comprehensions(c, kid(n, 3)) : nullptr;
    if (generators == nullptr)
        return nullptr;
    return DictComp(key, value, generators, n->lineno, n->col_offset, c->arena);
}

// ---- Atoms ----

// The joined string literals of an atom, registered with the arena; a UnicodeError
// becomes the syntax error "(unicode error) ...".
expr_ty conv_string_atom(Conv *c, const OvNode *n)
{
    OvObject *s = parse_strings(c, n);
    if (s == nullptr) {
        // Fetching takes the exception out of the way so that syntax_error can set a new one, and
        // normalizing makes value an instance whose text can be asked for. Exceptions of other
        // kinds stay pending untouched.
        if (OvErr_ExceptionMatches(OvExc_UnicodeError)) {
            OvObject *type, *value, *tb;
            OvErr_Fetch(&type, &value, &tb);
            OvErr_NormalizeException(&type, &value, &tb);
            OvObject *text = value != nullptr ? OvObject_Str(value) : nullptr;
            if (text != nullptr && OvString_Check(text)) {
                char buf[128];
                // The buffer holds 127 characters plus the terminator; a longer message is cut.
                snprintf(buf, sizeof buf, "(unicode error) %s", OvString_AS_STRING(text));
                syntax_error(n, buf);
            } else {
                // A failed conversion to text may have raised an error of its own, which is
                // dropped in favour of the fixed message.
                OvErr_Clear();
                syntax_error(n, "(unicode error) unknown error");
            }
            Ov_XDECREF(text);
            Ov_XDECREF(type);
            Ov_XDECREF(value);
            Ov_XDECREF(tb);
        }
        return nullptr;
    }
    // Once kept, s belongs to the arena and can go into the node without another reference.
    if (keep(c, s) == nullptr)
        return nullptr;
    return Str(s, n->lineno, n->col_offset, c->arena);
}

// The first child decides the form. Parentheses leave no node of their own: (a) comes back as a,
// and only the position of a tuple, list or other display is taken from the atom.
expr_ty conv_atom(Conv *c, const OvNode *n)
{
    const OvNode *ch = kid(n, 0);
    switch (kind_of(ch)) {
    case NAME: {
        OvObject *name = identifier(c, text_of(ch));
        if (name == nullptr)
            return nullptr;
        return Name(name, Load, n->lineno, n->col_offset, c->arena);
    }
    // The whole atom is passed, because adjacent literals are its further children and get joined.
    case STRING:
        return conv_string_atom(c, n);
    case NUMBER: {
        OvObject *num = keep(c, parse_number(c, text_of(ch)));
        if (num == nullptr)
            return nullptr;
        return Num(num, n->lineno, n->col_offset, c->arena);
    }
    case LPAR:
        ch = kid(n, 1);
        // An empty display has no inner node, so child 1 is already the closing bracket. Its
        // element sequence is null, which readers take as length 0.
        if (kind_of(ch) == RPAR)
            return Tuple(nullptr, Load, n->lineno, n->col_offset, c->arena);
        if (kind_of(ch) == yield_expr)
            return conv_expr(c, ch);
        // A for clause as second child marks a generator expression. Otherwise conv_testlist
        // decides, so (a) collapses to a while (a,) becomes a Tuple.
        if (nch(ch) > 1 && kind_of(kid(ch, 1)) == comp_for)
            return conv_genexp(c, ch);
        return conv_testlist(c, ch);
    case LSQB: {
        ch = kid(n, 1);
        if (kind_of(ch) == RSQB)
            return List(nullptr, Load, n->lineno, n->col_offset, c->arena);
        // [a] has one inner child and [a, b] has a comma second; anything else in that place is a
        // for clause. The count is tested first because child 1 need not exist.
        if (nch(ch) == 1 || kind_of(kid(ch, 1)) == COMMA) {
            OvAstSeq *elts = seq_for_testlist(c, ch);
            if (elts == nullptr)
                return nullptr;
            return List(elts, Load, n->lineno, n->col_offset, c->arena);
        }
        return conv_listcomp(c, ch);
    }
    case LBRACE: {
        ch = kid(n, 1);
        if (kind_of(ch) == RBRACE)
            return Dict(nullptr, nullptr, n->lineno, n->col_offset, c->arena);
        // Four forms share the braces. One child or a comma second is a set, a comp_for second is
        // a set comprehension, a comp_for at index 3 is a dict comprehension, and the rest are key
        // and value pairs. The order of the tests keeps each index within the children.
        if (nch(ch) == 1 || kind_of(kid(ch, 1)) == COMMA) {
            OvAstSeq *elts = seq_for_testlist(c, ch);
            if (elts == nullptr)
                return nullptr;
            return Set(elts, n->lineno, n->col_offset, c->arena);
        }
        if (kind_of(kid(ch, 1)) == comp_for)
            return conv_setcomp(c, ch);
        if (nch(ch) > 3 && kind_of(kid(ch, 3)) == comp_for)
            return conv_dictcomp(c, ch);
        // A pair takes four children: key, colon, value, comma. {a: b, c: d} has 7, so (7 + 1) / 4
        // = 2, and with a trailing comma 8 children still give 2. The loop therefore steps by 4
        // and fills slots 0 and 1.
        int pairs = (nch(ch) + 1) / 4;
        OvAstSeq *keys = new_seq(c, pairs);
        OvAstSeq *values = keys != nullptr ? new_seq(c, pairs) : nullptr;
        if (values == nullptr)
            return nullptr;
        for (int i = 0; i < nch(ch); i += 4) {
            expr_ty k = conv_expr(c, kid(ch, i));
            expr_ty v = k != nullptr ? conv_expr(c, kid(ch, i + 2)) : nullptr;
            if (v == nullptr)
                return nullptr;
            keys->elements[i / 4] = k;
            values->elements[i / 4] = v;
        }
        return Dict(keys, values, n->lineno, n->col_offset, c->arena);
    }
    case BACKQUOTE: {
        // Issued before the operand is converted. If the warning has been turned into an error,
        // the exception is already set and the null return passes it on.
        if (Ov_Ov3kWarningFlag &&
            !porting_warning(c, n, "backquote not supported in 3.x; use repr()"))
            return nullptr;
        expr_ty e = conv_testlist(c, kid(n, 1));
        if (e == nullptr)
            return nullptr;
        return Repr(e, n->lineno, n->col_offset, c->arena);
    }
    default:
        OvErr_Format(OvExc_SystemError, "unhandled atom %d", kind_of(ch));
        return nullptr;
    }
}

// ---- Trailers and slices ----

slice_ty conv_slice(Conv *c, const OvNode *n)
{
    // The first child tells the forms apart: a dot starts an ellipsis, a test starts an index or a
    // lower bound, a colon means that there is no lower bound.
    const OvNode *ch = kid(n, 0);
    if (kind_of(ch) == DOT)
        return Ellipsis(c->arena);
    // The count matters here, because a[x:] begins with a test as well but has more children.
    if (nch(n) == 1 && kind_of(ch) == test) {
        expr_ty e = conv_expr(c, ch);
        if (e == nullptr)
            return nullptr;
        return Index(e, c->arena);
    }
    expr_ty lower = nullptr, upper = nullptr, step = nullptr;
    if (kind_of(ch) == test) {
        if ((lower = conv_expr(c, ch)) == nullptr)
            return nullptr;
    }
    // In x[a:b] the upper bound is child 2, in x[:b] child 1. The comparison with nch covers x[a:]
    // and x[:], which have nothing there, and the kind test covers x[a::c], where a sliceop stands
    // in that place.
    int upper_at = kind_of(ch) == COLON ? 1 : 2;
    if (nch(n) > upper_at && kind_of(kid(n, upper_at)) == test) {
        if ((upper = conv_expr(c, kid(n, upper_at))) == nullptr)
            return nullptr;
    }
    // The step, if present, is the last child: a sliceop that holds its colon and perhaps a test.
    ch = kid(n, nch(n) - 1);
    if (kind_of(ch) == sliceop) {
        if (nch(ch) == 1) {
            // A bare second colon: the step is None, so that x[::] differs from x[:].
            OvObject *none = identifier(c, "None");
            if (none == nullptr)
                return nullptr;
            step = Name(none, Load, ch->lineno, ch->col_offset, c->arena);
        } else if (kind_of(kid(ch, 1)) == test) {
            step = conv_expr(c, kid(ch, 1));
        }
        // A sliceop gives a step in either form, so null is a failure here. A slice without one
        // does not enter this block and keeps a null step.
        if (step == nullptr)
            return nullptr;
    }
    return Slice(lower, upper, step, c->arena);
}

// Wraps e in the trailer; the wrapper takes the position of the atom.
expr_ty conv_trailer(Conv *c, const OvNode *n, expr_ty e, const OvNode *atom_node)
{
    int line = atom_node->lineno, col = atom_node->col_offset;
    const OvNode *first = kid(n, 0);
    if (kind_of(first) == LPAR) {
        // Two children are just the parentheses. The null sequences in the node stand for no
        // arguments; otherwise child 1 is the argument list.
        if (nch(n) == 2)
            return Call(e, nullptr, nullptr, nullptr, nullptr, line, col, c->arena);
        return conv_call(c, kid(n, 1), e);
    }
    if (kind_of(first) == DOT) {
        OvObject *attr = identifier(c, text_of(kid(n, 1)));
        if (attr == nullptr)
            return nullptr;
        return Attribute(e, attr, Load, line, col, c->arena);
    }
    // '[' subscriptlist ']'
    const OvNode *subs = kid(n, 1);
    // One child means one subscript without a comma, which needs neither a tuple nor an ExtSlice.
    if (nch(subs) == 1) {
        slice_ty s = conv_slice(c, kid(subs, 0));
        if (s == nullptr)
            return nullptr;
        return Subscript(e, s, Load, line, col, c->arena);
    }
    // x[a, b] has 3 children and 2 subscripts. x[a,] has 2 children and 1 subscript, and since it
    // takes this path it is indexed by a one-element tuple.
    int count = (nch(subs) + 1) / 2;
    OvAstSeq *slices = new_seq(c, count);
    if (slices == nullptr)
        return nullptr;
    // Stays true while each subscript is a plain index. x[a, b] then ends as Index of a Tuple,
    // whereas x[a:b, c] needs an ExtSlice.
    bool simple = true;
    for (int i = 0; i < nch(subs); i += 2) {
        slice_ty s = conv_slice(c, kid(subs, i));
        if (s == nullptr)
            return nullptr;
        simple = simple && s->kind == Index_kind;
        slices->elements[i / 2] = s;
    }
    slice_ty s;
    if (simple) {
        // Only indexes: one index of a tuple.
        OvAstSeq *elts = new_seq(c, count);
        if (elts == nullptr)
            return nullptr;
        // Takes the expressions out of the Index records just built. The records and their
        // sequence are left unused in the arena.
        for (int i = 0; i < count; i++)
            elts->elements[i] = ov_astseq_get<slice_ty>(slices, i)->v.Index.value;
        expr_ty tuple = Tuple(elts, Load, subs->lineno, subs->col_offset, c->arena);
        s = tuple != nullptr ? Index(tuple, c->arena) : nullptr;
    } else {
        s = ExtSlice(slices, c->arena);
    }
    if (s == nullptr)
        return nullptr;
    return Subscript(e, s, Load, line, col, c->arena);
}

expr_ty conv_atom_expr(Conv *c, const OvNode *n)
{
    // An await shifts the atom and its trailers by one child.
    int start = kind_of(kid(n, 0)) == AWAIT ? 1 : 0;
    const OvNode *atom_node = kid(n, start);
    expr_ty e = conv_atom(c, atom_node);
    if (e == nullptr)
        return nullptr;
    for (int i = start + 1; i < nch(n); i++) {
        const OvNode *t = kid(n, i);
        if (kind_of(t) != trailer)
            break;
        // Each trailer wraps what has been built so far, so a.b(c) becomes a Call of an Attribute
        // of a.
        if ((e = conv_trailer(c, t, e, atom_node)) == nullptr)
            return nullptr;
    }
    // Await goes on last and so applies to the atom with its trailers: await f.g() waits for the
    // result of the call. It has the position of the keyword, while the inner nodes have that of
    // the atom.
    if (start)
        return Await(e, n->lineno, n->col_offset, c->arena);
    return e;
}

expr_ty conv_power(Conv *c, const OvNode *n)
{
    expr_ty e = conv_atom_expr(c, kid(n, 0));
    if (e == nullptr)
        return nullptr;
    if (nch(n) == 1)
        return e;
    // The exponent is a factor and may hold a power of its own, which makes 2 ** 3 ** 2 group from
    // the right and allows a sign, as in 2 ** -1.
    if (kind_of(kid(n, nch(n) - 1)) == factor) {
        expr_ty f = conv_expr(c, kid(n, nch(n) - 1));
        if (f == nullptr)
            return nullptr;
        e = BinOp(e, Pow, f, n->lineno, n->col_offset, c->arena);
    }
    return e;
}

// The NUMBER of "-" factor(power(atom_expr(atom(NUMBER)))), or null when the operand is
// anything else.
const OvNode *negated_number(const OvNode *n)
{
    // Each layer must have a single child, so the sign is merged only if it applies to the number
    // alone. In -1 ** 2 the power has three children and the result is null, which keeps the
    // meaning -(1 ** 2); a trailer after the number stops it at the atom_expr.
    if (kind_of(kid(n, 0)) != MINUS || nch(n) != 2)
        return nullptr;
    const OvNode *f = kid(n, 1);
    if (kind_of(f) != factor || nch(f) != 1)
        return nullptr;
    const OvNode *p = kid(f, 0);
    if (kind_of(p) != power || nch(p) != 1)
        return nullptr;
    const OvNode *ae = kid(p, 0);
    if (kind_of(ae) != atom_expr || nch(ae) != 1)
        return nullptr;
    const OvNode *a = kid(ae, 0);
    if (kind_of(a) != atom || nch(a) < 1 || kind_of(kid(a, 0)) != NUMBER)
        return nullptr;
    return kid(a, 0);
}

expr_ty conv_factor(Conv *c, const OvNode *n)
{
    if (const OvNode *num = negated_number(n)) {
        // One literal, so that -2147483648 is an int rather than a negated long.
        size_t len = strlen(text_of(num));
        // Two bytes more than the text: one for the sign and one for the terminator, which the
        // copy below brings along.
        char *buf = (char *)OvMem_Malloc(len + 2);
        if (buf == nullptr) {
            OvErr_NoMemory();
            return nullptr;
        }
        buf[0] = '-';
        memcpy(buf + 1, text_of(num), len + 1);
        OvObject *value = keep(c, parse_number(c, buf));
        // The buffer is released before the result is tested, so both outcomes free it.
        OvMem_Free(buf);
        if (value == nullptr)
            return nullptr;
        return Num(value, n->lineno, n->col_offset, c->arena);
    }
    // The general case builds a UnaryOp around the operand, for instance for -x, +1 or ~1.
    expr_ty operand = conv_expr(c, kid(n, 1));
    if (operand == nullptr)
        return nullptr;
    unaryop_ty op;
    switch (kind_of(kid(n, 0))) {
    case PLUS: op = UAdd; break;
    case MINUS: op = USub; break;
    case TILDE: op = Invert; break;
    default:
        OvErr_Format(OvExc_SystemError, "unhandled factor: %d", kind_of(kid(n, 0)));
        return nullptr;
    }
    return UnaryOp(op, operand, n->lineno, n->col_offset, c->arena);
}

// Goes down the precedence layers in a loop instead of recursing. A plain name sits under a long
// run of one-child nodes; n just moves to the child until a layer with several children, or power,
// yields a node. Recursion depth then follows the real nesting of the source.
expr_ty conv_expr(Conv *c, const OvNode *n)
{
    for (;;) {
        switch (kind_of(n)) {
        case test:
        case old_test:
            // Has to come before the count, since a lambda is a single child of its test node and
            // would otherwise be taken for a layer to pass through.
            if (kind_of(kid(n, 0)) == lambdef || kind_of(kid(n, 0)) == old_lambdef)
                return conv_lambda(c, kid(n, 0));
            // More than one child here is the conditional form a if b else c.
            if (nch(n) > 1)
                return conv_ifexp(c, n);
            n = kid(n, 0);
            continue;
        case or_test:
        case and_test: {
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            // a and b and c becomes one BoolOp with three values. A node of either kind repeats
            // the same word between its operands, so child 1 names the operator for the whole
            // sequence.
            OvAstSeq *values = seq_for_testlist(c, n);
            if (values == nullptr)
                return nullptr;
            boolop_ty op = is_text(kid(n, 1), "and") ? And : Or;
            return BoolOp(op, values, n->lineno, n->col_offset, c->arena);
        }
        case not_test: {
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            expr_ty operand = conv_expr(c, kid(n, 1));
            if (operand == nullptr)
                return nullptr;
            return UnaryOp(Not, operand, n->lineno, n->col_offset, c->arena);
        }
        case comparison:
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            return conv_comparison(c, n);
        case ::expr:
        case xor_expr:
        case and_expr:
        case shift_expr:
        case arith_expr:
        case term:
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            return conv_binop_chain(c, n);
        case factor:
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            return conv_factor(c, n);
        case power:
            return conv_power(c, n);
        case yield_expr: {
            // There are three forms: a bare yield, yield from x, whose argument node has two
            // children, and yield x, whose argument node holds one testlist. In the last, "yield
            // a, b" gives a Tuple.
            if (nch(n) == 1)
                return Yield(nullptr, n->lineno, n->col_offset, c->arena);
            const OvNode *arg = kid(n, 1);
            if (nch(arg) == 2) {
                expr_ty e = conv_expr(c, kid(arg, 1));
                if (e == nullptr)
                    return nullptr;
                return YieldFrom(e, n->lineno, n->col_offset, c->arena);
            }
            expr_ty e = conv_testlist(c, kid(arg, 0));
            if (e == nullptr)
                return nullptr;
            return Yield(e, n->lineno, n->col_offset, c->arena);
        }
        default:
            OvErr_Format(OvExc_SystemError, "unhandled expr: %d", kind_of(n));
            return nullptr;
        }
    }
}

// ---- Calls ----

expr_ty conv_call(Conv *c, const OvNode *n, expr_ty func)
{
    // A first pass counts so that the sequences can be sized and wrong mixtures refused before
    // anything is converted. f(a, k=1, *b) gives one positional and one keyword argument. The
    // values after * and ** are not argument nodes, so they enter neither the counts nor the limit
    // of 255.
    int nargs = 0, nkeywords = 0, ngens = 0;
    for (int i = 0; i < nch(n); i++) {
        const OvNode *ch = kid(n, i);
        if (kind_of(ch) != argument)
            continue;
        if (nch(ch) == 1)
            nargs++;
        else if (kind_of(kid(ch, 1)) == comp_for)
            ngens++;
        else
            nkeywords++;
    }
    // f(x for x in y) is fine, but f(x for x in y, 1) is refused, as the generator is not the sole
    // argument.
    if (ngens > 1 || (ngens && (nargs || nkeywords))) {
        syntax_error(n, "Generator expression must be parenthesized if not sole argument");
        return nullptr;
    }
    if (nargs + nkeywords + ngens > 255) {
        syntax_error(n, "more than 255 arguments");
        return nullptr;
    }
    OvAstSeq *args = new_seq(c, nargs + ngens);
    OvAstSeq *keywords = args != nullptr ? new_seq(c, nkeywords) : nullptr;
    if (keywords == nullptr)
        return nullptr;
    expr_ty starargs = nullptr, kwargs = nullptr;
    // The next free slots. Positional arguments and a generator expression share args, which is
    // why it was sized by the sum of the two counts.
    int npos = 0, nkw = 0;
    for (int i = 0; i < nch(n); i++) {
        const OvNode *ch = kid(n, i);
        if (kind_of(ch) == argument) {
            if (nch(ch) == 1) {
                // Both checks depend on the order of the arguments: f(k=1, a) and f(*b, a) fail,
                // while f(*b, k=1) is accepted.
                if (nkw) {
                    syntax_error(kid(ch, 0), "non-keyword arg after keyword arg");
                    return nullptr;
                }
                if (starargs) {
                    syntax_error(kid(ch, 0), "only named arguments may follow *expression");
                    return nullptr;
                }
                expr_ty e = conv_expr(c, kid(ch, 0));
                if (e == nullptr)
                    return nullptr;
                args->elements[npos++] = e;
            } else if (kind_of(kid(ch, 1)) == comp_for) {
                expr_ty e = conv_genexp(c, ch);
                if (e == nullptr)
                    return nullptr;
                args->elements[npos++] = e;
            } else {
                // The grammar allows any test before the equals sign, so it is converted as an
                // expression and accepted only if it turns out to be a plain name. f(a.b=1) is
                // refused here, and a lambda gets a message of its own because f(lambda x: x=1)
                // parses in this way.
                expr_ty e = conv_expr(c, kid(ch, 0));
                if (e == nullptr)
                    return nullptr;
                if (e->kind == Lambda_kind) {
                    syntax_error(kid(ch, 0), "lambda cannot contain assignment");
                    return nullptr;
                }
                if (e->kind != Name_kind) {
                    syntax_error(kid(ch, 0), "keyword can't be an expression");
                    return nullptr;
                }
                OvObject *key = e->v.Name.id;
                if (!check_name(c, kid(ch, 0), OvString_AS_STRING(key)))
                    return nullptr;
                // Compares with the keywords stored so far, slots 0 to nkw - 1. A linear search is
                // enough for at most 255 of them.
                for (int k = 0; k < nkw; k++) {
                    OvObject *earlier = ov_astseq_get<keyword_ty>(keywords, k)->arg;
                    if (strcmp(OvString_AS_STRING(earlier), OvString_AS_STRING(key)) == 0) {
                        syntax_error(kid(ch, 0), "keyword argument repeated");
                        return nullptr;
                    }
                }
                expr_ty value = conv_expr(c, kid(ch, 2));
                if (value == nullptr)
                    return nullptr;
                keyword_ty kw = keyword(key, value, c->arena);
                if (kw == nullptr)
                    return nullptr;
                keywords->elements[nkw++] = kw;
            }
        } else if (kind_of(ch) == STAR) {
            // The increment steps from the star to its expression, and the loop's own increment
            // moves on to the comma, which matches no branch.
            if ((starargs = conv_expr(c, kid(n, ++i))) == nullptr)
                return nullptr;
        } else if (kind_of(ch) == DOUBLESTAR) {
            if ((kwargs = conv_expr(c, kid(n, ++i))) == nullptr)
                return nullptr;
        }
    }
    // The position is that of the called expression, not of the argument list.
    return Call(func, args, keywords, starargs, kwargs, func->lineno, func->col_offset,
                c->arena);
}

// ---------------------------------------------------------------------------------------
// Parameters

// tname (NAME [':' test]) or vname (NAME).
arg_ty simple_arg(Conv *c, const OvNode *n)
{
    // Checks the name before making the identifier. Three children are name, colon and annotation;
    // without them the annotation stays null.
    const OvNode *name_node = kid(n, 0);
    if (!check_name(c, name_node, text_of(name_node)))
        return nullptr;
    OvObject *name = identifier(c, text_of(name_node));
    if (name == nullptr)
        return nullptr;
    expr_ty annotation = nullptr;
    if (nch(n) == 3 && kind_of(kid(n, 1)) == COLON) {
        if ((annotation = conv_expr(c, kid(n, 2))) == nullptr)
            return nullptr;
    }
    return SimpleArg(name, annotation, c->arena);
}

// The elements of a tfplist/vfplist as a sequence of arg records.
OvAstSeq *nested_args(Conv *c, const OvNode *n)
{
    // As in other comma lists, (a, b) gives (3 + 1) / 2 = 2 elements, and element i is child 2 *
    // i.
    int count = (nch(n) + 1) / 2;
    OvAstSeq *args = new_seq(c, count);
    if (args == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        const OvNode *ch = kid(n, 2 * i);
        // Redundant parentheses around one element: ((x), y)
        while (nch(ch) == 3 && nch(kid(ch, 1)) == 1)
            ch = kid(kid(ch, 1), 0);
        arg_ty a;
        // Looked up after the redundant parentheses are gone, so a parenthesis that remains holds
        // a real sublist. For (a, (b, c)) the result is the argument a and a NestedArgs with b and
        // c.
        const OvNode *first = kid(ch, 0);
        if (kind_of(first) == LPAR) {
            OvAstSeq *inner = nested_args(c, kid(ch, 1));
            a = inner != nullptr ? NestedArgs(inner, c->arena) : nullptr;
        } else if (kind_of(first) == tname || kind_of(first) == vname) {
            a = simple_arg(c, first);
        } else {
            OvErr_Format(OvExc_SystemError, "unexpected node in args: %d @ %d", kind_of(first), i);
            return nullptr;
        }
        if (a == nullptr)
            return nullptr;
        args->elements[i] = a;
    }
    return args;
}

// Keyword-only parameters from child `start` until a DOUBLESTAR or the end; the index
// reached, or -1 on failure.
int keyword_only_args(Conv *c, const OvNode *n, int start, OvAstSeq *kwonlyargs,
                      OvAstSeq *kwdefaults)
{
    // i runs over the children of n, j over the slots. kwonlyargs and kwdefaults run in parallel:
    // a null default at slot j marks a parameter that must be given.
    int i = start, j = 0;
    while (i < nch(n)) {
        const OvNode *ch = kid(n, i);
        if (kind_of(ch) == DOUBLESTAR)
            return i;
        if (kind_of(ch) != tname && kind_of(ch) != vname) {
            syntax_error(ch, "unexpected node");
            return -1;
        }
        // The slots were counted beforehand by conv_arguments. If the two walks ever disagree,
        // this stops with an error instead of writing past the end.
        if (kwonlyargs == nullptr || j >= kwonlyargs->size) {
            OvErr_SetString(OvExc_SystemError, "unexpected node");
            return -1;
        }
        if (i + 1 < nch(n) && kind_of(kid(n, i + 1)) == EQUAL) {
            expr_ty e = conv_expr(c, kid(n, i + 2));
            if (e == nullptr)
                return -1;
            kwdefaults->elements[j] = e;
            // Moves to the default, so that the common step of 2 below lands on the next
            // parameter. With c at child 9 and its default at 11, i goes 9, 11, 13.
            i += 2;
        } else {
            kwdefaults->elements[j] = nullptr;
        }
        expr_ty annotation = nullptr;
        if (nch(ch) == 3) {
            annotation = conv_expr(c, kid(ch, 2));
            if (annotation == nullptr) {
                syntax_error(ch, "expected expression");
                return -1;
            }
        }
        const OvNode *name_node = kid(ch, 0);
        if (is_text(name_node, "None")) {
            syntax_error(name_node, "assignment to None");
            return -1;
        }
        OvObject *name = identifier(c, text_of(name_node));
        arg_ty a = name != nullptr ? SimpleArg(name, annotation, c->arena) : nullptr;
        if (a == nullptr) {
            syntax_error(name_node, "expecting name");
            return -1;
        }
        kwonlyargs->elements[j++] = a;
        // Can end one past nch when the last parameter has no comma. The callers test i < nch
        // before reading again, so that is harmless.
        i += 2;  // the name and its comma
    }
    return i;
}

// The parameters of a def (a parameters node) or a lambda (a varargslist).
arguments_ty conv_arguments(Conv *c, const OvNode *n)
{
    // A def wraps its parameters in parentheses, and two children mean that there is nothing
    // between them. A lambda passes its varargslist directly and skips this step.
    if (kind_of(n) == parameters) {
        if (nch(n) == 2)
            return arguments(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, c->arena);
        n = kid(n, 1);
    }
    // First pass, for the sizes. In (a, b=1, *args, c=2, **k) the loop up to the star finds two
    // positional parameters and one default, and the second loop finds one keyword-only parameter.
    // The default of c is not counted with the positional ones, because the first loop has ended
    // by then.
    int nposargs = 0, nposdefaults = 0, nkwonly = 0;
    int i = 0;
    for (; i < nch(n); i++) {
        const OvNode *ch = kid(n, i);
        if (kind_of(ch) == STAR) {
            // Steps over the star and the name behind it, so that *args is not counted as
            // keyword-only. After a bare star i stays on the comma.
            i++;
            if (i < nch(n) && (kind_of(kid(n, i)) == tname || kind_of(kid(n, i)) == vname))
                i++;
            break;
        }
        if (kind_of(ch) == DOUBLESTAR)
            break;
        if (kind_of(ch) == vfpdef || kind_of(ch) == tfpdef)
            nposargs++;
        if (kind_of(ch) == EQUAL)
            nposdefaults++;
    }
    for (; i < nch(n); i++) {
        const OvNode *ch = kid(n, i);
        if (kind_of(ch) == DOUBLESTAR)
            break;
        if (kind_of(ch) == tname || kind_of(ch) == vname)
            nkwonly++;
    }
    OvAstSeq *posargs = nullptr, *posdefaults = nullptr, *kwonlyargs = nullptr,
             *kwdefaults = nullptr;
    // A sequence is allocated only for a non-zero count; the others stay null, which means none.
    // Each test is reached only if its count is non-zero, so a null seen there is a failed
    // allocation.
    if ((nposargs && (posargs = new_seq(c, nposargs)) == nullptr) ||
        (nposdefaults && (posdefaults = new_seq(c, nposdefaults)) == nullptr) ||
        (nkwonly && ((kwonlyargs = new_seq(c, nkwonly)) == nullptr ||
                     (kwdefaults = new_seq(c, nkwonly)) == nullptr)))
        return nullptr;

    OvObject *vararg = nullptr, *kwarg = nullptr;
    expr_ty varargannotation = nullptr, kwargannotation = nullptr;
    // j is the next positional slot and k the next default slot. As no plain parameter may follow
    // one with a default, the k defaults belong to the last k positional parameters.
    int j = 0, k = 0;
    bool found_default = false;
    i = 0;
    while (i < nch(n)) {
        const OvNode *ch = kid(n, i);
        switch (kind_of(ch)) {
        case tfpdef:
        case vfpdef: {
            bool parenthesized = false;
            // Runs once for an ordinary parameter. For (x) it runs again with ch set to the
            // element inside, while i still refers to the child in the outer list.
            for (;;) {
                if (i + 1 < nch(n) && kind_of(kid(n, i + 1)) == EQUAL) {
                    // Protects the sequence sized by the first pass, which is null when that pass
                    // found no default.
                    if (k >= nposdefaults) {
                        OvErr_SetString(OvExc_SystemError, "unexpected default in varargslist");
                        return nullptr;
                    }
                    expr_ty e = conv_expr(c, kid(n, i + 2));
                    if (e == nullptr)
                        return nullptr;
                    posdefaults->elements[k++] = e;
                    i += 2;
                    found_default = true;
                } else if (found_default) {
                    // Also catches (x)=1: the first turn takes the default and sets found_default,
                    // and the second turn, for the inner x, finds no further equals sign and ends
                    // here with the message about parentheses.
                    syntax_error(n, parenthesized ? "parenthesized arg with default"
                                                  : "non-default argument follows default argument");
                    return nullptr;
                }
                if (nch(ch) == 3) {
                    const OvNode *list = kid(ch, 1);
                    // Only a list of one child is a redundant parenthesis. (a, b) has three and
                    // (x,) has two, so both are tuple parameters to be unpacked.
                    if (nch(list) != 1) {
                        if (Ov_Ov3kWarningFlag &&
                            !porting_warning(c, list,
                                             "tuple parameter unpacking has been removed in 3.x"))
                            return nullptr;
                        OvAstSeq *inner = nested_args(c, list);
                        arg_ty a = inner != nullptr ? NestedArgs(inner, c->arena) : nullptr;
                        if (a == nullptr)
                            return nullptr;
                        posargs->elements[j++] = a;
                        break;
                    }
                    // (x): the element is the parameter, written in parentheses.
                    parenthesized = true;
                    ch = kid(list, 0);
                    continue;
                }
                if (nch(ch) == 1) {
                    arg_ty a = simple_arg(c, kid(ch, 0));
                    if (a == nullptr)
                        return nullptr;
                    posargs->elements[j++] = a;
                    if (parenthesized && Ov_Ov3kWarningFlag &&
                        !porting_warning(c, ch, "parenthesized argument names are invalid in 3.x"))
                        return nullptr;
                    break;
                }
                syntax_error(ch, "Unexpected number of children");
                return nullptr;
            }
            // Together with the step taken for a default, this lands on the next parameter. In (a,
            // b=1, *args) the walk goes from 0 to 2, then over the default at 4 to the star at 6.
            i += 2;  // the parameter and its comma
            break;
        }
        case STAR: {
            if (i + 1 >= nch(n)) {
                syntax_error(ch, "no name for vararg");
                return nullptr;
            }
            const OvNode *next = kid(n, i + 1);
            // A bare star names nothing; the keyword-only parameters start behind the comma, at i
            // + 2.
            if (kind_of(next) == COMMA) {
                i = keyword_only_args(c, n, i + 2, kwonlyargs, kwdefaults);
                if (i < 0)
                    return nullptr;
                break;
            }
            const OvNode *name_node = kid(next, 0);
            if (!check_name(c, name_node, text_of(name_node)))
                return nullptr;
            if ((vararg = identifier(c, text_of(name_node))) == nullptr)
                return nullptr;
            if (nch(next) == 3 && (varargannotation = conv_expr(c, kid(next, 2))) == nullptr)
                return nullptr;
            // Passes star, name and comma. If keyword-only parameters follow *args, i is now at
            // the first of them. keyword_only_args returns the index of ** or the end, and the
            // outer loop goes on from there.
            i += 3;
            if (i < nch(n) && (kind_of(kid(n, i)) == tname || kind_of(kid(n, i)) == vname)) {
                i = keyword_only_args(c, n, i, kwonlyargs, kwdefaults);
                if (i < 0)
                    return nullptr;
            }
            break;
        }
        case DOUBLESTAR: {
            // The name is read from the next child, so its existence is tested first.
            if (i + 1 >= nch(n)) {
                OvErr_Format(OvExc_SystemError, "unexpected node in varargslist: %d @ %d",
                             kind_of(ch), i);
                return nullptr;
            }
            const OvNode *next = kid(n, i + 1);
            const OvNode *name_node = kid(next, 0);
            if (!check_name(c, name_node, text_of(name_node)))
                return nullptr;
            if ((kwarg = identifier(c, text_of(name_node))) == nullptr)
                return nullptr;
            if (nch(next) == 3 && (kwargannotation = conv_expr(c, kid(next, 2))) == nullptr)
                return nullptr;
            // Passes the two stars, the name and a comma if there is one, which normally ends the
            // loop.
            i += 3;
            break;
        }
        default:
            OvErr_Format(OvExc_SystemError, "unexpected node in varargslist: %d @ %d",
                         kind_of(ch), i);
            return nullptr;
        }
    }
    return arguments(posargs, vararg, varargannotation, kwonlyargs, kwarg, kwargannotation,
                     posdefaults, kwdefaults, c->arena);
}

// ---------------------------------------------------------------------------------------
// Definitions

expr_ty conv_dotted_name(Conv *c, const OvNode *n)
{
    // a.b.c becomes Attribute(Attribute(a, b), c). Names are at the even children, and the nodes
    // share the position where the dotted name starts.
    int line = n->lineno, col = n->col_offset;
    OvObject *id = identifier(c, text_of(kid(n, 0)));
    if (id == nullptr)
        return nullptr;
    expr_ty e = Name(id, Load, line, col, c->arena);
    for (int i = 2; e != nullptr && i < nch(n); i += 2) {
        if ((id = identifier(c, text_of(kid(n, i)))) == nullptr)
            return nullptr;
        e = Attribute(e, id, Load, line, col, c->arena);
    }
    return e;
}

expr_ty conv_decorator(Conv *c, const OvNode *n)
{
    // '@' dotted_name [ '(' [arglist] ')' ] NEWLINE
    expr_ty name = conv_dotted_name(c, kid(n, 1));
    if (name == nullptr)
        return nullptr;
    // The number of children tells the forms apart: 3 for @name, 5 for @name(), and 6 for
    // @name(args), where the arguments are child 3.
    if (nch(n) == 3)
        return name;
    if (nch(n) == 5)
        return Call(name, nullptr, nullptr, nullptr, nullptr, name->lineno, name->col_offset,
                    c->arena);
    return conv_call(c, kid(n, 3), name);
}

OvAstSeq *conv_decorators(Conv *c, const OvNode *n)
{
    // Decorators follow each other without separators, so the count is nch itself and slots match
    // children one to one.
    OvAstSeq *seq = new_seq(c, nch(n));
    if (seq == nullptr)
        return nullptr;
    for (int i = 0; i < nch(n); i++) {
        expr_ty d = conv_decorator(c, kid(n, i));
        if (d == nullptr)
            return nullptr;
        seq->elements[i] = d;
    }
    return seq;
}

stmt_ty conv_funcdef(Conv *c, const OvNode *n, OvAstSeq *decorators, bool is_async)
{
    // 'def' NAME parameters ['->' test] ':' suite
    const OvNode *name_node = kid(n, 1);
    if (!check_name(c, name_node, text_of(name_node)))
        return nullptr;
    OvObject *name = identifier(c, text_of(name_node));
    if (name == nullptr)
        return nullptr;
    arguments_ty args = conv_arguments(c, kid(n, 2));
    if (args == nullptr)
        return nullptr;
    expr_ty returns = nullptr;
    // Without a return annotation the suite is child 4. With one, child 3 is the arrow, child 4
    // the annotation and child 5 the colon, which moves the suite to 6.
    int body_at = 4;
    if (kind_of(kid(n, 3)) == RARROW) {
        if ((returns = conv_expr(c, kid(n, 4))) == nullptr)
            return nullptr;
        body_at = 6;
    }
    OvAstSeq *body = conv_suite(c, kid(n, body_at));
    if (body == nullptr)
        return nullptr;
    // Both nodes carry the same parts; is_async just selects the kind. The flag comes from
    // conv_decorated or conv_async_stmt, as n is a funcdef in either case.
    if (is_async)
        return AsyncFunctionDef(name, args, body, decorators, returns, n->lineno, n->col_offset,
                                c->arena);
    return FunctionDef(name, args, body, decorators, returns, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_classdef(Conv *c, const OvNode *n, OvAstSeq *decorators)
{
    // 'class' NAME ['(' [arglist] ')'] ':' suite
    const char *classname = text_of(kid(n, 1));
    if (!check_name(c, n, classname))
        return nullptr;
    OvObject *name = identifier(c, classname);
    if (name == nullptr)
        return nullptr;
    // class A: has four children, and class A(): has a closing parenthesis at child 3. Both mean
    // no bases, and the suite is the last child in each form.
    if (nch(n) == 4 || kind_of(kid(n, 3)) == RPAR) {
        OvAstSeq *body = conv_suite(c, kid(n, nch(n) - 1));
        if (body == nullptr)
            return nullptr;
        return ClassDef(name, nullptr, nullptr, nullptr, nullptr, body, decorators, n->lineno,
                        n->col_offset, c->arena);
    }
    // The bases and keywords follow the rules of a call of the class name.
    expr_ty dummy = Name(name, Load, n->lineno, n->col_offset, c->arena);
    expr_ty call = dummy != nullptr ? conv_call(c, kid(n, 3), dummy) : nullptr;
    if (call == nullptr)
        return nullptr;
    // The body is converted after the bases, so an error in the bases is the one reported. Below,
    // the fields of the Call move into the ClassDef and the Call itself stays unused in the arena.
    OvAstSeq *body = conv_suite(c, kid(n, nch(n) - 1));
    if (body == nullptr)
        return nullptr;
    return ClassDef(name, call->v.Call.args, call->v.Call.keywords, call->v.Call.starargs,
                    call->v.Call.kwargs, body, decorators, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_decorated(Conv *c, const OvNode *n)
{
    OvAstSeq *decorators = conv_decorators(c, kid(n, 0));
    if (decorators == nullptr)
        return nullptr;
    const OvNode *def = kid(n, 1);
    stmt_ty s;
    switch (kind_of(def)) {
    case funcdef: s = conv_funcdef(c, def, decorators, false); break;
    // The funcdef is child 1, behind the async keyword.
    case async_funcdef: s = conv_funcdef(c, kid(def, 1), decorators, true); break;
    case classdef: s = conv_classdef(c, def, decorators); break;
    default:
        OvErr_Format(OvExc_SystemError, "unhandled decorated node: %d", kind_of(def));
        return nullptr;
    }
    // A decorated definition starts at its first decorator, so the position of the outer node
    // replaces that of the def or class.
    if (s != nullptr) {
        s->lineno = n->lineno;
        s->col_offset = n->col_offset;
    }
    return s;
}

// ---------------------------------------------------------------------------------------
// Statements

// Statements a node stands for.
int num_stmts(const OvNode *n)
{
    // The result sizes the statement sequences, so it must agree with what add_stmt and conv_suite
    // later store. Both check the bound while they fill.
    switch (kind_of(n)) {
    case single_input:
        if (kind_of(kid(n, 0)) == NEWLINE)
            return 0;
        return num_stmts(kid(n, 0));
    case file_input: {
        int count = 0;
        for (int i = 0; i < nch(n); i++) {
            if (kind_of(kid(n, i)) == ::stmt)
                count += num_stmts(kid(n, i));
        }
        return count;
    }
    case ::stmt:
        return num_stmts(kid(n, 0));
    case compound_stmt:
        return 1;
    case simple_stmt:
        // Statements, semicolons and the final NEWLINE alternate: "a; b" has 4 children and gives
        // 2, and "a;" has 3 and gives 1.
        return nch(n) / 2;
    case suite: {
        // One child is a simple_stmt on the line of the colon. Otherwise NEWLINE and INDENT come
        // first and DEDENT last, which the loop leaves out.
        if (nch(n) == 1)
            return num_stmts(kid(n, 0));
        int count = 0;
        for (int i = 2; i < nch(n) - 1; i++)
            count += num_stmts(kid(n, i));
        return count;
    }
    default: {
        char buf[128];
        snprintf(buf, sizeof buf, "Non-statement found: %d %d", kind_of(n), nch(n));
        // There is no error value in the result, so an unexpected node ends the process instead of
        // producing a wrong size.
        Ov_FatalError(buf);
    }
    }
}

// Appends the small statements of a simple_stmt to seq at *pos; false on failure.
bool add_small_stmts(Conv *c, const OvNode *n, OvAstSeq *seq, int *pos)
{
    // Steps over the semicolons. The kind test ends the loop at the NEWLINE, which falls on an
    // even index after a trailing semicolon: in "a; b;" it is child 4.
    for (int i = 0; i < nch(n) && kind_of(kid(n, i)) == small_stmt; i += 2) {
        // *pos is shared by the callers of one sequence, so the bound is tested before each store.
        if (*pos >= seq->size) {
            OvErr_SetString(OvExc_SystemError, "statement count mismatch");
            return false;
        }
        stmt_ty s = conv_stmt(c, kid(n, i));
        if (s == nullptr)
            return false;
        seq->elements[(*pos)++] = s;
    }
    return true;
}

// One stmt node: its statement, or each small statement of a simple_stmt with several.
bool add_stmt(Conv *c, const OvNode *n, OvAstSeq *seq, int *pos)
{
    // A node that stands for one statement can go to conv_stmt whole, which looks through the
    // wrappers itself. Several statements in one node can come only from a simple_stmt with
    // semicolons.
    if (num_stmts(n) == 1) {
        if (*pos >= seq->size) {
            OvErr_SetString(OvExc_SystemError, "statement count mismatch");
            return false;
        }
        stmt_ty s = conv_stmt(c, n);
        if (s == nullptr)
            return false;
        seq->elements[(*pos)++] = s;
        return true;
    }
    const OvNode *simple = kind_of(n) == ::stmt ? kid(n, 0) : n;
    if (kind_of(simple) != simple_stmt) {
        OvErr_SetString(OvExc_SystemError, "statement count mismatch");
        return false;
    }
    return add_small_stmts(c, simple, seq, pos);
}

OvAstSeq *conv_suite(Conv *c, const OvNode *n)
{
    // Allocated at the full count and then filled in one of two ways: from the single line behind
    // the colon, as in "if x: a; b", or from the stmt nodes between INDENT and DEDENT.
    OvAstSeq *seq = new_seq(c, num_stmts(n));
    if (seq == nullptr)
        return nullptr;
    int pos = 0;
    const OvNode *first = kid(n, 0);
    if (kind_of(first) == simple_stmt) {
        if (!add_small_stmts(c, first, seq, &pos))
            return nullptr;
    } else {
        for (int i = 2; i < nch(n) - 1; i++) {
            if (!add_stmt(c, kid(n, i), seq, &pos))
                return nullptr;
        }
    }
    // Sets the length to the number of slots filled, so that readers do not meet an empty one.
    seq->size = pos;
    return seq;
}

operator_ty augassign_operator(const OvNode *n)
{
    // The first character settles most operators. Only / and * need the second, to tell /= from
    // //= and *= from **=. The result 0 signals failure with an exception set, and conv_expr_stmt
    // tests for it.
    const char *s = text_of(kid(n, 0));
    switch (s[0]) {
    case '+': return Add;
    case '-': return Sub;
    case '/': return s[1] == '/' ? FloorDiv : Div;
    case '%': return Mod;
    case '<': return LShift;
    case '>': return RShift;
    case '&': return BitAnd;
    case '^': return BitXor;
    case '|': return BitOr;
    case '*': return s[1] == '*' ? Pow : Mult;
    case '@': return MatMult;
    default:
        OvErr_Format(OvExc_SystemError, "invalid augassign: %s", s);
        return (operator_ty)0;
    }
}

// A testlist or a yield_expr on the right of an assignment.
expr_ty conv_assigned_value(Conv *c, const OvNode *n)
{
    if (kind_of(n) == yield_expr)
        return conv_expr(c, n);
    return conv_testlist(c, n);
}

stmt_ty conv_expr_stmt(Conv *c, const OvNode *n)
{
    // One child is a bare expression, an augassign as second child is the in-place form, and the
    // rest are chains of equals signs.
    if (nch(n) == 1) {
        expr_ty e = conv_testlist(c, kid(n, 0));
        if (e == nullptr)
            return nullptr;
        return Expr(e, n->lineno, n->col_offset, c->arena);
    }
    if (kind_of(kid(n, 1)) == augassign) {
        const OvNode *ch = kid(n, 0);
        expr_ty target = conv_testlist(c, ch);
        if (target == nullptr || !set_context(c, target, Store, ch))
            return nullptr;
        // set_context accepts lists and tuples, whose elements can be assigned to, but an
        // augmented assignment needs a single place to store to. So (a, b) += c passes the test
        // above and is refused here, while f() += 1 already failed there.
        if (target->kind != Name_kind && target->kind != Attribute_kind &&
            target->kind != Subscript_kind) {
            syntax_error(ch, "illegal expression for augmented assignment");
            return nullptr;
        }
        expr_ty value = conv_assigned_value(c, kid(n, 2));
        if (value == nullptr)
            return nullptr;
        operator_ty op = augassign_operator(kid(n, 1));
        if (op == 0)
            return nullptr;
        return AugAssign(target, op, value, n->lineno, n->col_offset, c->arena);
    }
    // testlist ('=' (yield_expr|testlist))+
    OvAstSeq *targets = new_seq(c, nch(n) / 2);
    if (targets == nullptr)
        return nullptr;
    // a = b = c has 5 children and 5 / 2 = 2 targets, at children 0 and 2. The bound nch - 2
    // leaves out the last child, which is the value.
    for (int i = 0; i < nch(n) - 2; i += 2) {
        const OvNode *ch = kid(n, i);
        // Tested on the node itself, because conv_testlist expects a testlist and would look at
        // the children of the yield.
        if (kind_of(ch) == yield_expr) {
            syntax_error(ch, "assignment to yield expression not possible");
            return nullptr;
        }
        expr_ty e = conv_testlist(c, ch);
        if (e == nullptr || !set_context(c, e, Store, ch))
            return nullptr;
        targets->elements[i / 2] = e;
    }
    expr_ty value = conv_assigned_value(c, kid(n, nch(n) - 1));
    if (value == nullptr)
        return nullptr;
    return Assign(targets, value, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_print_stmt(Conv *c, const OvNode *n)
{
    expr_ty dest = nullptr;
    int start = 1;
    // In print >>f, a the destination is child 2 and the first value child 4, behind the comma.
    if (nch(n) >= 3 && kind_of(kid(n, 1)) == RIGHTSHIFT) {
        if ((dest = conv_expr(c, kid(n, 2))) == nullptr)
            return nullptr;
        start = 4;
    }
    // print a, b has 4 children and gives (4 + 1 - 1) / 2 = 2; print >>f, a has 5 and gives (5 + 1
    // - 4) / 2 = 1. print >>f has 3, fewer than start, so the result is set to 0 directly.
    int count = nch(n) >= start ? (nch(n) + 1 - start) / 2 : 0;
    OvAstSeq *values = new_seq(c, count);
    if (values == nullptr)
        return nullptr;
    for (int i = start, j = 0; i < nch(n); i += 2, j++) {
        expr_ty e = conv_expr(c, kid(n, i));
        if (e == nullptr)
            return nullptr;
        values->elements[j] = e;
    }
    // A trailing comma suppresses the line end. For a bare print the last child is the keyword
    // itself, so the newline stays.
    int nl = kind_of(kid(n, nch(n) - 1)) == COMMA ? 0 : 1;
    return Print(dest, values, nl, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_flow_stmt(Conv *c, const OvNode *n)
{
    const OvNode *ch = kid(n, 0);
    int line = n->lineno, col = n->col_offset;
    switch (kind_of(ch)) {
    case break_stmt: return Break(line, col, c->arena);
    case continue_stmt: return Continue(line, col, c->arena);
    // As a statement, a yield is an expression whose value is discarded, so it is wrapped in Expr.
    case yield_stmt: {
        expr_ty e = conv_expr(c, kid(ch, 0));
        if (e == nullptr)
            return nullptr;
        return Expr(e, line, col, c->arena);
    }
    case return_stmt: {
        if (nch(ch) == 1)
            return Return(nullptr, line, col, c->arena);
        expr_ty e = conv_testlist(c, kid(ch, 1));
        if (e == nullptr)
            return nullptr;
        return Return(e, line, col, c->arena);
    }
    case raise_stmt: {
        int count = nch(ch);
        // Counting the keyword and commas, raise has 1, 2, 4 or 6 children for none to three
        // operands. Any other count falls out of the switch to the error below.
        if (count != 1 && count != 2 && count != 4 && count != 6)
            break;
        expr_ty parts[3] = {nullptr, nullptr, nullptr};
        // Operands are at children 1, 3 and 5 and go to parts 0, 1 and 2; those not given stay
        // null.
        for (int i = 1, j = 0; i < count; i += 2, j++) {
            if ((parts[j] = conv_expr(c, kid(ch, i))) == nullptr)
                return nullptr;
        }
        return Raise(parts[0], parts[1], parts[2], line, col, c->arena);
    }
    default:
        break;
    }
    OvErr_Format(OvExc_SystemError, "unexpected flow_stmt: %d", kind_of(ch));
    return nullptr;
}

// One alias of an import; store says the names get bound (and so are checked).
alias_ty conv_alias(Conv *c, const OvNode *n, bool store)
{
    // Loops only for a dotted_as_name without "as", where n moves to the dotted_name inside.
    for (;;) {
        switch (kind_of(n)) {
        case import_as_name: {
            const OvNode *name_node = kid(n, 0);
            OvObject *asname = nullptr;
            // With "as", the new name is the one bound and checked; without it, the imported name
            // itself is. So "from m import None as x" passes the check and "from m import x as
            // None" does not.
            if (nch(n) == 3) {
                const OvNode *as_node = kid(n, 2);
                if (store && !check_name(c, as_node, text_of(as_node)))
                    return nullptr;
                if ((asname = identifier(c, text_of(as_node))) == nullptr)
                    return nullptr;
            } else if (store && !check_name(c, name_node, text_of(name_node))) {
                return nullptr;
            }
            OvObject *name = identifier(c, text_of(name_node));
            if (name == nullptr)
                return nullptr;
            return alias(name, asname, c->arena);
        }
        case dotted_as_name: {
            if (nch(n) == 1) {
                n = kid(n, 0);
                continue;
            }
            const OvNode *as_node = kid(n, 2);
            // Converted with store off, because "import a.b as c" binds c alone. The alias comes
            // back without an asname, which is filled in after the check.
            alias_ty a = conv_alias(c, kid(n, 0), false);
            if (a == nullptr)
                return nullptr;
            if (store && !check_name(c, as_node, text_of(as_node)))
                return nullptr;
            if ((a->asname = identifier(c, text_of(as_node))) == nullptr)
                return nullptr;
            return a;
        }
        case dotted_name: {
            if (nch(n) == 1) {
                const OvNode *name_node = kid(n, 0);
                if (store && !check_name(c, name_node, text_of(name_node)))
                    return nullptr;
                OvObject *name = identifier(c, text_of(name_node));
                if (name == nullptr)
                    return nullptr;
                return alias(name, nullptr, c->arena);
            }
            // a.b.c as one identifier
            size_t len = 0;
            for (int i = 0; i < nch(n); i += 2)
                len += strlen(text_of(kid(n, i))) + 1;
            // Each part was counted with one extra byte for a dot, one more than there are dots.
            // a.b.c adds up to 2 + 2 + 2 = 6, and 6 - 1 = 5 is the length of the text.
            OvObject *str = OvString_FromStringAndSize(nullptr, (Ov_ssize_t)len - 1);
            if (str == nullptr)
                return nullptr;
            char *p = OvString_AS_STRING(str);
            for (int i = 0; i < nch(n); i += 2) {
                size_t part = strlen(text_of(kid(n, i)));
                memcpy(p, text_of(kid(n, i)), part);
                p += part;
                if (i + 2 < nch(n))
                    *p++ = '.';
            }
            // Interning may replace str by an equal string that already exists, so it must come
            // before the arena takes the object and the pointer goes into the node.
            OvString_InternInPlace(&str);
            if (keep(c, str) == nullptr)
                return nullptr;
            return alias(str, nullptr, c->arena);
        }
        case STAR: {
            OvObject *star = identifier(c, "*");
            if (star == nullptr)
                return nullptr;
            return alias(star, nullptr, c->arena);
        }
        default:
            OvErr_Format(OvExc_SystemError, "unexpected import name: %d", kind_of(n));
            return nullptr;
        }
    }
}

stmt_ty conv_import_stmt(Conv *c, const OvNode *n)
{
    int line = n->lineno, col = n->col_offset;
    const OvNode *imp = kid(n, 0);
    if (kind_of(imp) == import_name) {
        const OvNode *names = kid(imp, 1);  // dotted_as_names
        // The names are separated by commas, and each gives one alias.
        OvAstSeq *aliases = new_seq(c, (nch(names) + 1) / 2);
        if (aliases == nullptr)
            return nullptr;
        for (int i = 0; i < nch(names); i += 2) {
            alias_ty a = conv_alias(c, kid(names, i), true);
            if (a == nullptr)
                return nullptr;
            aliases->elements[i / 2] = a;
        }
        return Import(aliases, line, col, c->arena);
    }
    if (kind_of(imp) == import_from) {
        // Walks dots and name in front of "import". In "from ..a import b" two dots raise level to
        // 2, the dotted name at child 3 sets module and moves idx to 4, and the step past "import"
        // leads to the names at 5. In "from . import b" the loop stops at the word "import"
        // itself, with module null.
        int idx = 1, level = 0;
        alias_ty module = nullptr;
        for (; idx < nch(imp); idx++) {
            const OvNode *ch = kid(imp, idx);
            if (kind_of(ch) == dotted_name) {
                // The module name is looked up and not bound, so store is off.
                if ((module = conv_alias(c, ch, false)) == nullptr)
                    return nullptr;
                idx++;
                break;
            }
            if (kind_of(ch) != DOT)
                break;
            level++;
        }
        idx++;  // past "import"
        const OvNode *names;
        int count;
        // Tested before the read below, because the steps above may have moved idx past the last
        // child.
        if (idx >= nch(imp)) {
            syntax_error(imp, "Unexpected node-type in from-import");
            return nullptr;
        }
        const OvNode *ch = kid(imp, idx);
        switch (kind_of(ch)) {
        case STAR:
            names = ch;
            count = 1;
            break;
        case LPAR:
            names = kid(imp, idx + 1);
            count = nch(names);
            break;
        case import_as_names:
            names = ch;
            count = nch(names);
            // Names and commas alternate, so an even count means that the list ends in a comma.
            // The parenthesised form skips this test and may end in one.
            if (count % 2 == 0) {
                syntax_error(names, "trailing comma not allowed without surrounding parentheses");
                return nullptr;
            }
            break;
        default:
            syntax_error(imp, "Unexpected node-type in from-import");
            return nullptr;
        }
        OvAstSeq *aliases = new_seq(c, (count + 1) / 2);
        if (aliases == nullptr)
            return nullptr;
        // The star token has no children to walk, so it is converted directly and fills the single
        // slot that count = 1 produced.
        if (kind_of(names) == STAR) {
            alias_ty a = conv_alias(c, names, true);
            if (a == nullptr)
                return nullptr;
            aliases->elements[0] = a;
        } else {
            for (int i = 0; i < nch(names); i += 2) {
                alias_ty a = conv_alias(c, kid(names, i), true);
                if (a == nullptr)
                    return nullptr;
                aliases->elements[i / 2] = a;
            }
        }
        // A null module together with a level above 0 is the form that names only dots.
        return ImportFrom(module != nullptr ? module->name : nullptr, aliases, level, line, col,
                          c->arena);
    }
    OvErr_Format(OvExc_SystemError, "unknown import statement: starts with command '%s'",
                 text_of(kid(imp, 0)));
    return nullptr;
}

// global / nonlocal: every second child from the second, not name-checked.
OvAstSeq *name_list(Conv *c, const OvNode *n)
{
    // The keyword is child 0 and the names are at the odd children: global a, b has 4 children, so
    // 2 slots, and i = 1 and 3 fill slots 0 and 1.
    OvAstSeq *names = new_seq(c, nch(n) / 2);
    if (names == nullptr)
        return nullptr;
    for (int i = 1; i < nch(n); i += 2) {
        OvObject *name = identifier(c, text_of(kid(n, i)));
        if (name == nullptr)
            return nullptr;
        names->elements[i / 2] = name;
    }
    return names;
}

stmt_ty conv_exec_stmt(Conv *c, const OvNode *n)
{
    int count = nch(n);
    // The forms are exec code, exec code in globals, and exec code in globals, locals, with 2, 4
    // and 6 children.
    if (count != 2 && count != 4 && count != 6) {
        OvErr_Format(OvExc_SystemError, "poorly formed 'exec' statement: %d parts to statement",
                     count);
        return nullptr;
    }
    expr_ty body = conv_expr(c, kid(n, 1));
    if (body == nullptr)
        return nullptr;
    expr_ty globals = nullptr, locals = nullptr;
    if (count == 2 && body->kind == Tuple_kind) {
        // exec(code, globals[, locals]) written as a call
        OvAstSeq *elts = body->v.Tuple.elts;
        int len = ov_astseq_len(elts);
        // Other lengths are left alone and the tuple stays the body. body is overwritten last, and
        // elts was fetched before, so the other elements can still be read.
        if (len == 2 || len == 3) {
            globals = ov_astseq_get<expr_ty>(elts, 1);
            if (len == 3)
                locals = ov_astseq_get<expr_ty>(elts, 2);
            body = ov_astseq_get<expr_ty>(elts, 0);
        }
    }
    if (count >= 4 && (globals = conv_expr(c, kid(n, 3))) == nullptr)
        return nullptr;
    if (count == 6 && (locals = conv_expr(c, kid(n, 5))) == nullptr)
        return nullptr;
    return Exec(body, globals, locals, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_assert_stmt(Conv *c, const OvNode *n)
{
    // Two children are the keyword and the test; four add a comma and the message.
    if (nch(n) != 2 && nch(n) != 4) {
        OvErr_Format(OvExc_SystemError, "improper number of parts to 'assert' statement: %d",
                     nch(n));
        return nullptr;
    }
    expr_ty test_e = conv_expr(c, kid(n, 1));
    if (test_e == nullptr)
        return nullptr;
    expr_ty msg = nullptr;
    if (nch(n) == 4 && (msg = conv_expr(c, kid(n, 3))) == nullptr)
        return nullptr;
    return Assert(test_e, msg, n->lineno, n->col_offset, c->arena);
}

// A one-element statement sequence.
OvAstSeq *single(Conv *c, stmt_ty s)
{
    // Passes a null statement on as null, so a constructor call can be nested in the argument and
    // tested once with the allocation.
    OvAstSeq *seq = s != nullptr ? new_seq(c, 1) : nullptr;
    if (seq != nullptr)
        seq->elements[0] = s;
    return seq;
}

stmt_ty conv_if_stmt(Conv *c, const OvNode *n)
{
    // 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]
    expr_ty cond = conv_expr(c, kid(n, 1));
    OvAstSeq *body = cond != nullptr ? conv_suite(c, kid(n, 3)) : nullptr;
    if (body == nullptr)
        return nullptr;
    // Four children are the plain if without further branches.
    if (nch(n) == 4)
        return If(cond, body, nullptr, n->lineno, n->col_offset, c->arena);
    const OvNode *fifth = kid(n, 4);
    if (is_text(fifth, "else")) {
        OvAstSeq *orelse = conv_suite(c, kid(n, 6));
        if (orelse == nullptr)
            return nullptr;
        return If(cond, body, orelse, n->lineno, n->col_offset, c->arena);
    }
    if (!is_text(fifth, "elif")) {
        OvErr_Format(OvExc_SystemError, "unexpected token in 'if' statement: %s", text_of(fifth));
        return nullptr;
    }
    // An else takes the last three children and an elif takes four. With one elif and an else
    // there are 4 + 4 + 3 = 11 children: child 8 is the else and (11 - 4 - 3) / 4 = 1 is the
    // number of elifs.
    bool has_else = is_text(kid(n, nch(n) - 3), "else");
    int elifs = (nch(n) - 4 - (has_else ? 3 : 0)) / 4;
    OvAstSeq *chain = nullptr;
    if (has_else && (chain = conv_suite(c, kid(n, nch(n) - 1))) == nullptr)
        return nullptr;
    // Works from the last elif back to the first, since each If must contain the rest of the chain
    // as its else part. chain starts as the final else suite, or null without one. For k = 1 the
    // test is child 5 and the suite child 7.
    for (int k = elifs; k >= 1; k--) {
        const OvNode *t = kid(n, 4 * k + 1);
        expr_ty e = conv_expr(c, t);
        OvAstSeq *s = e != nullptr ? conv_suite(c, kid(n, 4 * k + 3)) : nullptr;
        if (s == nullptr)
            return nullptr;
        if ((chain = single(c, If(e, s, chain, t->lineno, t->col_offset, c->arena))) == nullptr)
            return nullptr;
    }
    return If(cond, body, chain, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_while_stmt(Conv *c, const OvNode *n)
{
    // The else branch adds three children, so 4 and 7 are the only valid counts, and its suite is
    // the last child.
    if (nch(n) != 4 && nch(n) != 7) {
        OvErr_Format(OvExc_SystemError, "wrong number of tokens for 'while' statement: %d",
                     nch(n));
        return nullptr;
    }
    expr_ty cond = conv_expr(c, kid(n, 1));
    OvAstSeq *body = cond != nullptr ? conv_suite(c, kid(n, 3)) : nullptr;
    if (body == nullptr)
        return nullptr;
    OvAstSeq *orelse = nullptr;
    if (nch(n) == 7 && (orelse = conv_suite(c, kid(n, 6))) == nullptr)
        return nullptr;
    return While(cond, body, orelse, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_for_stmt(Conv *c, const OvNode *n, bool is_async, int line, int col)
{
    // 'for' exprlist 'in' testlist ':' suite ['else' ':' suite]
    expr_ty target = for_target(c, kid(n, 1));
    // A testlist, so for x in 1, 2 iterates over a Tuple. A failure in the target or iterable
    // stops the later conversions and shows up as a null body.
    expr_ty iter = target != nullptr ? conv_testlist(c, kid(n, 3)) : nullptr;
    OvAstSeq *body = iter != nullptr ? conv_suite(c, kid(n, 5)) : nullptr;
    if (body == nullptr)
        return nullptr;
    OvAstSeq *orelse = nullptr;
    // The else adds three children to the basic six and puts its suite at child 8.
    if (nch(n) == 9 && (orelse = conv_suite(c, kid(n, 8))) == nullptr)
        return nullptr;
    if (is_async)
        return AsyncFor(target, iter, body, orelse, line, col, c->arena);
    return For(target, iter, body, orelse, line, col, c->arena);
}

excepthandler_ty conv_except_clause(Conv *c, const OvNode *clause, const OvNode *body_node)
{
    // 'except' [test [('as' | ',') test]]
    int line = clause->lineno, col = clause->col_offset;
    expr_ty type = nullptr, name = nullptr;
    // The children are the keyword, the type, a comma or "as", and the name. With neither type nor
    // name both fields stay null.
    switch (nch(clause)) {
    case 1:
        break;
    case 2:
        if ((type = conv_expr(c, kid(clause, 1))) == nullptr)
            return nullptr;
        break;
    case 4:
        if ((type = conv_expr(c, kid(clause, 1))) == nullptr)
            return nullptr;
        // The name is parsed as an expression and can be more than a plain name, such as an
        // attribute. set_context accepts or refuses it like the target of an assignment.
        if ((name = conv_expr(c, kid(clause, 3))) == nullptr ||
            !set_context(c, name, Store, kid(clause, 3)))
            return nullptr;
        break;
    default:
        OvErr_Format(OvExc_SystemError, "wrong number of children for 'except' clause: %d",
                     nch(clause));
        return nullptr;
    }
    OvAstSeq *body = conv_suite(c, body_node);
    if (body == nullptr)
        return nullptr;
    return ExceptHandler(type, name, body, line, col, c->arena);
}

stmt_ty conv_try_stmt(Conv *c, const OvNode *n)
{
    int count = nch(n);
    // Counts the groups of three children behind the try suite, with else and finally still
    // included; the code below takes those off. try, except, else and finally make 12 children, so
    // 3 groups, of which 1 handler remains.
    int handlers_count = (count - 3) / 3;
    OvAstSeq *body = conv_suite(c, kid(n, 2));
    if (body == nullptr)
        return nullptr;
    OvAstSeq *orelse = nullptr, *finally = nullptr;
    const OvNode *third_last = kid(n, count - 3);
    // Looks at the start of the last group: else and finally are plain NAME tokens there, while a
    // handler starts with an except_clause node.
    if (kind_of(third_last) == NAME) {
        if (is_text(third_last, "finally")) {
            // With 9 or more children the group before finally may be an else. The bound is needed
            // because in try and finally alone, with 6 children, child 0 is the word try, which is
            // a NAME too.
            if (count >= 9 && kind_of(kid(n, count - 6)) == NAME) {
                if ((orelse = conv_suite(c, kid(n, count - 4))) == nullptr)
                    return nullptr;
                handlers_count--;
            }
            if ((finally = conv_suite(c, kid(n, count - 1))) == nullptr)
                return nullptr;
            handlers_count--;
        } else {
            if ((orelse = conv_suite(c, kid(n, count - 1))) == nullptr)
                return nullptr;
            handlers_count--;
        }
    } else if (kind_of(third_last) != except_clause) {
        syntax_error(n, "malformed 'try' statement");
        return nullptr;
    }
    if (handlers_count > 0) {
        OvAstSeq *handlers = new_seq(c, handlers_count);
        if (handlers == nullptr)
            return nullptr;
        for (int i = 0; i < handlers_count; i++) {
            // Handler i starts at child 3 + 3 * i with its clause, and its suite is two children
            // further on.
            excepthandler_ty h = conv_except_clause(c, kid(n, 3 + i * 3), kid(n, 5 + i * 3));
            if (h == nullptr)
                return nullptr;
            handlers->elements[i] = h;
        }
        stmt_ty except_st = TryExcept(body, handlers, orelse, n->lineno, n->col_offset, c->arena);
        // Without a finally the TryExcept is the whole statement. With one, it becomes the sole
        // statement in the body of a TryFinally at the same position.
        if (finally == nullptr || except_st == nullptr)
            return except_st;
        if ((body = single(c, except_st)) == nullptr)
            return nullptr;
    }
    return TryFinally(body, finally, n->lineno, n->col_offset, c->arena);
}

stmt_ty conv_with_stmt(Conv *c, const OvNode *n, bool is_async, int line, int col)
{
    // 'with' with_item (',' with_item)* ':' suite
    OvAstSeq *items = new_seq(c, (nch(n) - 2) / 2);
    if (items == nullptr)
        return nullptr;
    // Items stand at the odd children between the keyword and the colon. with a, b: s has 6
    // children, so (6 - 2) / 2 = 2 items, at i = 1 and 3.
    for (int i = 1; i < nch(n) - 2; i += 2) {
        const OvNode *item = kid(n, i);
        expr_ty context_expr = conv_expr(c, kid(item, 0));
        if (context_expr == nullptr)
            return nullptr;
        expr_ty vars = nullptr;
        // Three children are expression, "as" and target; without a target vars stays null.
        if (nch(item) == 3) {
            if ((vars = conv_expr(c, kid(item, 2))) == nullptr ||
                !set_context(c, vars, Store, item))
                return nullptr;
        }
        withitem_ty w = withitem(context_expr, vars, c->arena);
        if (w == nullptr)
            return nullptr;
        items->elements[i / 2] = w;
    }
    OvAstSeq *body = conv_suite(c, kid(n, nch(n) - 1));
    if (body == nullptr)
        return nullptr;
    if (is_async)
        return AsyncWith(items, body, line, col, c->arena);
    return With(items, body, line, col, c->arena);
}

stmt_ty conv_async_stmt(Conv *c, const OvNode *n)
{
    // ASYNC (funcdef | with_stmt | for_stmt)
    const OvNode *inner = kid(n, 1);
    // The position comes from the inner node, so the statement starts at def, with or for and not
    // at the async keyword.
    switch (kind_of(inner)) {
    case funcdef: return conv_funcdef(c, inner, nullptr, true);
    case with_stmt: return conv_with_stmt(c, inner, true, inner->lineno, inner->col_offset);
    case for_stmt: return conv_for_stmt(c, inner, true, inner->lineno, inner->col_offset);
    default:
        OvErr_Format(OvExc_SystemError, "invalid async stament: %s", text_of(inner));
        return nullptr;
    }
}

stmt_ty conv_stmt(Conv *c, const OvNode *n)
{
    // Look through the wrappers down to the statement itself.
    while ((kind_of(n) == ::stmt || kind_of(n) == simple_stmt || kind_of(n) == small_stmt ||
            kind_of(n) == compound_stmt) &&
           nch(n) > 0)
        n = kid(n, 0);
    // Read after the descent, so it is the position of the statement proper, not of a wrapper.
    int line = n->lineno, col = n->col_offset;
    switch (kind_of(n)) {
    case expr_stmt: return conv_expr_stmt(c, n);
    case print_stmt: return conv_print_stmt(c, n);
    case del_stmt: {
        // The same routine as for loop targets, with Del as context, so what cannot be deleted is
        // refused there.
        OvAstSeq *targets = conv_exprlist(c, kid(n, 1), Del);
        if (targets == nullptr)
            return nullptr;
        return Delete(targets, line, col, c->arena);
    }
    case pass_stmt: return Pass(line, col, c->arena);
    case flow_stmt: return conv_flow_stmt(c, n);
    case import_stmt: return conv_import_stmt(c, n);
    case global_stmt: {
        OvAstSeq *names = name_list(c, n);
        return names != nullptr ? Global(names, line, col, c->arena) : nullptr;
    }
    case nonlocal_stmt: {
        OvAstSeq *names = name_list(c, n);
        return names != nullptr ? Nonlocal(names, line, col, c->arena) : nullptr;
    }
    case exec_stmt: return conv_exec_stmt(c, n);
    case assert_stmt: return conv_assert_stmt(c, n);
    case if_stmt: return conv_if_stmt(c, n);
    case while_stmt: return conv_while_stmt(c, n);
    case for_stmt: return conv_for_stmt(c, n, false, line, col);
    case try_stmt: return conv_try_stmt(c, n);
    case with_stmt: return conv_with_stmt(c, n, false, line, col);
    case funcdef: return conv_funcdef(c, n, nullptr, false);
    case classdef: return conv_classdef(c, n, nullptr);
    case decorated: return conv_decorated(c, n);
    case async_stmt: return conv_async_stmt(c, n);
    default:
        OvErr_Format(OvExc_SystemError, "unhandled small_stmt: TYPE=%d NCH=%d\n", kind_of(n),
                     nch(n));
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Literals

// Numbers: int, long, float or complex from the token text (underscores allowed).
OvObject *parse_number(Conv *c, const char *s)
{
    // Strips the underscores into a copy and starts again with it: 1_000 is parsed as 1000. The
    // copy has none left, so the recursion goes one level deep, and it is not longer than the
    // text, so len + 1 bytes are enough.
    if (strchr(s, '_') != nullptr) {
        size_t len = strlen(s);
        char *copy = (char *)OvMem_Malloc(len + 1);
        if (copy == nullptr)
            return OvErr_NoMemory();
        char *p = copy;
        for (const char *q = s; *q; q++) {
            if (*q != '_')
                *p++ = *q;
        }
        *p = '\0';
        OvObject *r = parse_number(c, copy);
        OvMem_Free(copy);
        return r;
    }
    size_t len = strlen(s);
    if (len == 0) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    char last = s[len - 1];
    errno = 0;
    // Base 0 lets the prefix of the text choose the base. The suffix forces a long even if the
    // value would fit an int.
    if (last == 'l' || last == 'L')
        return OvLong_FromString(s, nullptr, 0);
    char *end;
    Ov_long x = OvOS_strtol(s, &end, 0);
    // The integer reading counts only if it used up the whole text: 10 ends at the terminator,
    // while 1.5 stops at the dot and 10j at the j. With errno set, the number did not fit and is
    // read again as a long. errno was cleared above so that an older value cannot send it there.
    if (*end == '\0') {
        if (errno != 0)
            return OvLong_FromString(s, nullptr, 0);
        return OvInt_FromLong(x);
    }
    if (last == 'j' || last == 'J') {
        // Imaginary: the double before the j.
        char *stop;
        // Cleared once more, because the integer attempt may have set it and the test below reads
        // it.
        errno = 0;
        double imag = _Ov_dg_strtod(s, &stop);
        if (errno == ENOMEM)
            return OvErr_NoMemory();
        // stop still at the start means that no digits were read, so the special spellings get a
        // try before it is an error.
        if (stop == s)
            imag = _Ov_parse_inf_or_nan(s, &stop);
        if (stop == s) {
            OvErr_Format(OvExc_ValueError, "could not convert string to float: %.200s", s);
            return nullptr;
        }
        Ov_complex z;
        z.real = 0.0;
        z.imag = imag;
        return OvComplex_FromCComplex(z);
    }
    double d = OvOS_string_to_double(s, nullptr, nullptr);
    // -1.0 can be a genuine result, as conv_factor passes signed text, so the pending exception
    // decides.
    if (d == -1.0 && OvErr_Occurred())
        return nullptr;
    return OvFloat_FromDouble(d);
}

// UTF-8 bytes re-encoded into the named encoding (strict both ways).
OvObject *recode_utf8(const char *s, Ov_ssize_t len, const char *encoding)
{
    // The reference holder releases the intermediate unicode object on each way out.
    OvRef u(OvUnicodeUCS2_DecodeUTF8(s, len, nullptr));
    if (u.get() == nullptr)
        return nullptr;
    return OvUnicodeUCS2_AsEncodedString(u.get(), encoding, nullptr);
}

// The body of a u-literal (source bytes in the given encoding's UTF-8 form) as unicode.
OvObject *decode_unicode_body(const char *s, Ov_ssize_t len, bool raw, const char *encoding)
{
    // Declared out here because s may be redirected into it, and it has to live until the decoding
    // at the end.
    OvRef buffer;
    if (encoding != nullptr && strcmp(encoding, "iso-8859-1") != 0) {
        // Non-ASCII runs become \U escapes of their code points, so that the escape decoder
        // sees only ASCII; a backslash before such a run is written as an escaped backslash.
        if (len > OV_SSIZE_T_MAX / 6)
            return OvErr_NoMemory();
        // Six bytes per source byte cover the worst case, a backslash in front of a non-ASCII run,
        // which grows from 1 byte to 6. A non-ASCII character takes at least 2 bytes and becomes
        // 10, within its share of 12.
        buffer.reset(OvString_FromStringAndSize(nullptr, len * 6));
        if (buffer.get() == nullptr)
            return nullptr;
        char *p = OvString_AS_STRING(buffer.get());
        char *start = p;
        const char *end = s + len;
        while (s < end) {
            if (*s == '\\') {
                *p++ = *s++;
                if (s < end && (unsigned char)*s >= 0x80) {
                    memcpy(p, "u005c", 5);
                    p += 5;
                }
            }
            if (s < end && (unsigned char)*s >= 0x80) {
                // Takes the whole run of non-ASCII bytes at once, which keeps the bytes of one
                // character together for the decoder.
                const char *t = s;
                while (t < end && (unsigned char)*t >= 0x80)
                    t++;
                OvRef u(OvUnicodeUCS2_DecodeUTF8(s, t - s, nullptr));
                if (u.get() == nullptr)
                    return nullptr;
                // Byte order 1 asks for big-endian, so the bytes can be written out as hex digits
                // in reading order.
                OvRef w(OvUnicodeUCS2_EncodeUTF32(OvUnicode_AS_UNICODE(u.get()),
                                                  OvUnicode_GET_SIZE(u.get()), nullptr, 1));
                if (w.get() == nullptr)
                    return nullptr;
                const unsigned char *r = (const unsigned char *)OvString_AS_STRING(w.get());
                Ov_ssize_t rn = OvString_GET_SIZE(w.get());
                // Four bytes make one code point: U+00E9 arrives as 00 00 00 e9 and leaves as
                // \U000000e9, ten characters.
                for (Ov_ssize_t i = 0; i + 3 < rn; i += 4) {
                    static const char hex[] = "0123456789abcdef";
                    *p++ = '\\';
                    *p++ = 'U';
                    for (int b = 0; b < 4; b++) {
                        *p++ = hex[r[i + b] >> 4];
                        *p++ = hex[r[i + b] & 0xF];
                    }
                }
                s = t;
            } else if (s < end) {
                *p++ = *s++;
            }
        }
        // From here on s and len describe the rewritten text. The buffer itself is larger and is
        // not trimmed.
        s = start;
        len = p - start;
    }
    if (raw)
        return OvUnicodeUCS2_DecodeRawUnicodeEscape(s, len, nullptr);
    return OvUnicodeUCS2_DecodeUnicodeEscape(s, len, nullptr);
}

// -U: every string literal is unicode.
// Option -U: every string literal is decoded as unicode.
inline bool unicode_option() { return Ov_UnicodeFlag != 0; }

// One STRING token: its prefix, quotes and escapes.
OvObject *parse_string(Conv *c, const OvNode *n)
{
    // Prefix letters are taken in the order u, b, r, each in either case, so ur and br are
    // understood. s moves along to the opening quote.
    const char *s = text_of(n);
    int unicode = c->future_unicode;
    bool bytes = false, raw = false;
    if (*s == 'u' || *s == 'U') {
        unicode = 1;
        s++;
    }
    if (*s == 'b' || *s == 'B') {
        // Overrides the setting from the flags, so a b literal remains a byte string even with
        // unicode literals switched on.
        unicode = 0;
        bytes = true;
        s++;
    }
    if (*s == 'r' || *s == 'R') {
        raw = true;
        s++;
    }
    char quote = *s;
    if (quote != '\'' && quote != '"') {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    s++;
    size_t full = strlen(s);
    // Checked before the length is put to use, so longer literals fail with OverflowError.
    if (full > (size_t)INT_MAX) {
        OvErr_SetString(OvExc_OverflowError, "string to parse is too long");
        return nullptr;
    }
    Ov_ssize_t len = (Ov_ssize_t)full;
    // Taking off the closing quote leaves len as the length of the body. The quote must match the
    // opening one.
    if (len < 1 || s[--len] != quote) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // Triple quotes: one opening quote is already passed and one closing quote taken off, so two
    // more on each side are left, at least 4 characters. For '''ab''' len is 6 here, drops to 4
    // with the opening pair and to 2 with the closing pair, which leaves ab. An ordinary empty
    // literal has len 0 and does not enter.
    if (len >= 4 && s[0] == quote && s[1] == quote) {
        s += 2;
        len -= 2;
        if (s[--len] != quote || s[--len] != quote) {
            OvErr_BadInternalCallHere();
            return nullptr;
        }
    }
    if (bytes && Ov_Ov3kWarningFlag) {
        for (Ov_ssize_t i = 0; i < len; i++) {
            if ((unsigned char)s[i] >= 0x80) {
                if (!porting_warning(c, n, "non-ascii bytes literals not supported in 3.x"))
                    return nullptr;
                // One warning per literal is enough, however many such bytes it has.
                break;
            }
        }
    }
    if (unicode || unicode_option())
        return decode_unicode_body(s, len, raw, c->encoding);
    // The text is in UTF-8 at this point. A byte string must end up in the encoding of the source
    // file, so it is converted back unless that is UTF-8, iso-8859-1 or unknown.
    bool recode = c->encoding != nullptr && strcmp(c->encoding, "utf-8") != 0 &&
                  strcmp(c->encoding, "iso-8859-1") != 0;
    // Escapes are decoded only if there is a backslash and the literal is not raw. The decoder
    // receives the target encoding and sees to the recoding itself, so this path does not call
    // recode_utf8.
    if (!raw && memchr(s, '\\', (size_t)len) != nullptr)
        return OvString_DecodeEscape(s, len, nullptr, 0, recode ? c->encoding : nullptr);
    if (recode)
        return recode_utf8(s, len, c->encoding);
    return OvString_FromStringAndSize(s, len);
}

// The STRING children of an atom joined in one pass: byte strings stay a byte string; with a
// unicode piece among them all become unicode.
OvObject *parse_strings(Conv *c, const OvNode *n)
{
    if (nch(n) == 1)
        return parse_string(c, kid(n, 0));
    // The tuple owns the pieces and releases those already stored if a later one fails.
    OvRef pieces(OvTuple_New(nch(n)));
    if (!pieces.p)
        return nullptr;
    for (int i = 0; i < nch(n); i++) {
        OvObject *s = parse_string(c, kid(n, i));
        if (s == nullptr)
            return nullptr;
        // Hands over the reference to s, so it is not released here.
        OvTuple_SET_ITEM(pieces.p, i, s);
    }
    OvRef empty(OvString_FromStringAndSize("", 0));
    return empty.p ? _OvString_Join(empty.p, pieces.p) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Entry

mod_ty convert(Conv *c, const OvNode *n)
{
    switch (kind_of(n)) {
    case file_input: {
        // num_stmts counts the stmt children and skips blank lines, as the loop below does.
        OvAstSeq *body = new_seq(c, num_stmts(n));
        if (body == nullptr)
            return nullptr;
        int pos = 0;
        // The last child is the end marker, hence nch - 1.
        for (int i = 0; i < nch(n) - 1; i++) {
            const OvNode *ch = kid(n, i);
            if (kind_of(ch) == NEWLINE)
                continue;
            if (!add_stmt(c, ch, body, &pos))
                return nullptr;
        }
        return Module(body, c->arena);
    }
    case eval_input: {
        expr_ty e = conv_testlist(c, kid(n, 0));
        if (e == nullptr)
            return nullptr;
        return Expression(e, c->arena);
    }
    case single_input: {
        // An empty line at the prompt still needs a body, so it becomes a single Pass.
        if (kind_of(kid(n, 0)) == NEWLINE) {
            OvAstSeq *body = single(c, Pass(n->lineno, n->col_offset, c->arena));
            if (body == nullptr)
                return nullptr;
            return Interactive(body, c->arena);
        }
        const OvNode *ch = kid(n, 0);
        // One input line can hold several statements separated by semicolons, so the sequence is
        // sized by num_stmts and add_stmt may store more than one.
        OvAstSeq *body = new_seq(c, num_stmts(n));
        if (body == nullptr)
            return nullptr;
        int pos = 0;
        if (!add_stmt(c, ch, body, &pos))
            return nullptr;
        return Interactive(body, c->arena);
    }
    default:
        OvErr_Format(OvExc_SystemError, "invalid node %d for OvAST_FromNode", kind_of(n));
        return nullptr;
    }
}

}  // namespace

mod_ty _OvAST_FromNodeEx(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                         OvArena *arena, int utf8_default)
{
    Conv c;
    c.arena = arena;
    c.filename = filename;
    // The only setting taken from the flags besides the UTF-8 source bit, which is read below.
    c.future_unicode = flags != nullptr && (flags->cf_flags & CO_FUTURE_UNICODE_LITERALS) ? 1 : 0;
    mod_ty result = nullptr;
    if (flags != nullptr && (flags->cf_flags & OvCF_UTF8_SOURCE)) {
        c.encoding = "utf-8";
        // Source that came as unicode is already decoded, so a declaration inside it would
        // contradict the text and is refused. This return skips the common exit and therefore
        // completes the error itself.
        if (kind_of(n) == encoding_decl) {
            syntax_error(n, "encoding declaration in Unicode string");
            finish_syntax_error(filename);
            return nullptr;
        }
    } else if (kind_of(n) == encoding_decl) {
        // The declaration is a wrapper around the real root: its text is the encoding name and its
        // child 0 the tree to convert.
        c.encoding = n->str;
        n = kid(n, 0);
    } else {
        // Without a declaration the caller decides. With null, parse_string copies byte strings as
        // they are and decode_unicode_body leaves out the rewriting step.
        c.encoding = utf8_default ? "utf-8" : nullptr;
    }
    result = convert(&c, n);
    // Errors raised at any depth carry just message and line until this point, so the file name
    // and source text are added once, here.
    if (result == nullptr)
        finish_syntax_error(filename);
    return result;
}

mod_ty OvAST_FromNode(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                      OvArena *arena)
{
    // Passes 0, so literals are read with no known encoding unless the flags or a declaration in
    // the tree give one.
    return _OvAST_FromNodeEx(n, flags, filename, arena, 0);
}

mod_ty OvAST_FromUnicodeNode(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                             OvArena *arena)
{
    // Passes 1, so UTF-8 is assumed where neither the flags nor a declaration name an encoding.
    return _OvAST_FromNodeEx(n, flags, filename, arena, 1);
}
