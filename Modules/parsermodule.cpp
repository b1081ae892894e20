// The parser module: concrete syntax trees as `st` objects. Source text is parsed into a tree,
// a tree converts to nested tuples or lists of node kinds and token texts, nested sequences
// are rebuilt into a tree after the validators below have checked it against the grammar,
// and a tree compiles to a code object.
#include <climits>
#include <cstring>

#include "grammar_symbols.h"
#include "internal/ast.h"
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/warnings.h"
#include "ovarena.h"
#include "ovgrammar.h"
#include "ovnode.h"
#include "ovparse.h"
#include "ovrun.h"
#include "ovtoken.h"

// Trees reach an st object by two roads: parse_source runs the parser on text, and sequence_to_st
// has build_tree copy nested sequences into nodes, which an entry validator must accept before
// OvParserST_New wraps them. From then on the st object owns the tree, and comparison, conversion
// and compile_st only read it. The validators call one another along the grammar and share the
// pending exception as their channel for messages. ParserError, pickle_constructor and the type
// pointer of the st type are filled in by initparser.
OV_SOURCE_FILE("Modules\\parsermodule");

namespace {

// The two values of st_type. They record the start symbol a tree came from: eval_input gives the
// first, file_input and encoding_decl the second.
constexpr int ST_KIND_EXPR = 1;
constexpr int ST_KIND_SUITE = 2;

// Sequences nested deeper than this are refused. The parser's own stack holds 1600 entries,
// so every tree it builds stays below the limit; the walks over trees (conversion,
// comparison, validation, freeing) recurse at most this deep.
constexpr int MAX_TREE_DEPTH = 2000;

// Owns the whole tree under st_node and frees it in st_dealloc. st_flags holds the
// future-statement bits that the parser reported; a tree rebuilt from a sequence has none, so its
// flags stay 0.
struct OvParserSTObject {
    OvObject_HEAD
    OvNode *st_node;
    int st_type;
    OvCompilerFlags st_flags;
};
// tp_basicsize and st_sizeof report this size, so a new field changes what __sizeof__ returns. The
// assertion stops the build until the number has been looked at again.
static_assert(sizeof(OvParserSTObject) == 32, "st object layout");

// Null until initparser creates the class. The validators raise it, so they must not run before
// that.
OvObject *ParserError = nullptr;
OvObject *pickle_constructor = nullptr;  // the module's sequence2st, for the pickler

// Declared ahead of its definition because the functions below need its address, while the
// definition needs the functions.
extern OvTypeObject OvParserST_Type;

inline bool is_st(OvObject *o) { return Ov_TYPE(o) == &OvParserST_Type; }

// ---- the st object ----

OvObject *OvParserST_New(OvNode *tree, int kind)
{
    // Takes over the tree as soon as it is called: on failure the tree is freed here, so a caller
    // must not touch or free it after a null result.
    OvParserSTObject *o = OvObject_New(OvParserSTObject, &OvParserST_Type);
    if (o == nullptr) {
        OvNode_Free(tree);
        return nullptr;
    }
    o->st_node = tree;
    o->st_type = kind;
    // The flags start empty; parse_source fills them in after this returns.
    o->st_flags.cf_flags = 0;
    return (OvObject *)o;
}

// The object holds a node tree and no references to other objects, so it takes no part in garbage
// collection and freeing the tree is all the cleanup there is.
void st_dealloc(OvObject *self)
{
    OvNode_Free(((OvParserSTObject *)self)->st_node);
    OvObject_Del(self);
}

// Gives trees a total order: first by kind, then by text for tokens, or by number of children and
// the first differing child for other nodes. Line and column are not looked at, so the trees of
// a+1 and a + 1 compare equal.
int compare_nodes(const OvNode *a, const OvNode *b)
{
    if (a->type != b->type)
        return a->type < b->type ? -1 : 1;
    if (ISTERMINAL(a->type)) {
        // strcmp compares as unsigned char
        int c = std::strcmp(a->str != nullptr ? a->str : "", b->str != nullptr ? b->str : "");
        // strcmp promises only a sign, so the value is reduced to -1, 0 or 1, the range of the
        // other results here.
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // The shorter node sorts first. Equal counts are also what lets the loop index the children of
    // b with the count of a.
    if (a->nchildren != b->nchildren)
        return a->nchildren < b->nchildren ? -1 : 1;
    for (int i = 0; i < a->nchildren; i++) {
        int c = compare_nodes(&a->children[i], &b->children[i]);
        if (c != 0)
            return c;
    }
    return 0;
}

int st_compare(OvObject *left, OvObject *right)
{
    // The same object needs no walk over its tree. A null operand sorts as smaller, whichever side
    // it is on.
    if (left == right)
        return 0;
    if (left == nullptr || right == nullptr)
        return -1;
    return compare_nodes(((OvParserSTObject *)left)->st_node,
                         ((OvParserSTObject *)right)->st_node);
}

// ---- tree to sequence ----

OvObject *node_to_sequence(const OvNode *n, bool as_list, bool lineno, bool col)
{
    if (n == nullptr) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    // These two lambdas hide the choice between list and tuple from the rest of the function. The
    // slot setters take over the reference they are given, so an item that has been set must not
    // be released here.
    auto make = [as_list](Ov_ssize_t size) { return as_list ? OvList_New(size) : OvTuple_New(size); };
    auto set = [as_list](OvObject *c, Ov_ssize_t i, OvObject *v) {
        if (as_list)
            OvList_SET_ITEM(c, i, v);
        else
            OvTuple_SET_ITEM(c, i, v);
    };
    if (ISNONTERMINAL(n->type)) {
        bool enc = n->type == encoding_decl;
        // One slot for the kind, one for each child, and one more for the encoding name. An
        // encoding_decl with its single child therefore gives three items, (kind, tree, encoding),
        // and build_tree reads the encoding back from index 2.
        OvObject *c = make(1 + n->nchildren + (enc ? 1 : 0));
        if (c == nullptr)
            return nullptr;
        OvObject *kind = OvInt_FromLong(n->type);
        if (kind == nullptr) {
            Ov_DECREF(c);
            return nullptr;
        }
        set(c, 0, kind);
        // Child i goes to slot i + 1, behind the kind. If a child fails, releasing c also releases
        // the items stored so far.
        for (int i = 0; i < n->nchildren; i++) {
            OvObject *item = node_to_sequence(&n->children[i], as_list, lineno, col);
            if (item == nullptr) {
                Ov_DECREF(c);
                return nullptr;
            }
            set(c, i + 1, item);
        }
        if (enc) {
            OvObject *s = OvString_FromString(n->str != nullptr ? n->str : "");
            if (s == nullptr) {
                Ov_DECREF(c);
                return nullptr;
            }
            set(c, n->nchildren + 1, s);
        }
        return c;
    }
    // A token gives (kind, text) with the line and the column appended on request, so it has two
    // to four items. With the column alone, the column moves up to index 2.
    OvObject *c = make(2 + (lineno ? 1 : 0) + (col ? 1 : 0));
    if (c == nullptr)
        return nullptr;
    // The parts are made first and checked together, so one cleanup block covers every mix of
    // failures. line and column may be null without an error when they were not asked for, which
    // is why the check looks at the options too.
    OvObject *kind = OvInt_FromLong(n->type);
    OvObject *text = OvString_FromString(n->str != nullptr ? n->str : "");
    OvObject *line = lineno ? OvInt_FromLong(n->lineno) : nullptr;
    OvObject *column = col ? OvInt_FromLong(n->col_offset) : nullptr;
    if (kind == nullptr || text == nullptr || (lineno && line == nullptr) ||
        (col && column == nullptr)) {
        Ov_XDECREF(kind);
        Ov_XDECREF(text);
        Ov_XDECREF(line);
        Ov_XDECREF(column);
        Ov_DECREF(c);
        return nullptr;
    }
    set(c, 0, kind);
    set(c, 1, text);
    // at moves on only when a line was stored, so the column lands at index 3 after a line and at
    // index 2 without one.
    Ov_ssize_t at = 2;
    if (lineno)
        set(c, at++, line);
    if (col)
        set(c, at, column);
    return c;
}

OvObject *st_to_sequence(OvParserSTObject *st, OvObject *line_option, OvObject *col_option,
                         bool as_list)
{
    int lineno = 0, col = 0;
    // A null option means that the argument was not given and counts as false. Testing a given
    // object for truth can run its own code and fail, which the negative value reports.
    if (line_option != nullptr) {
        lineno = OvObject_IsTrue(line_option);
        if (lineno < 0)
            return nullptr;
    }
    if (col_option != nullptr) {
        col = OvObject_IsTrue(col_option);
        if (col < 0)
            return nullptr;
    }
    return node_to_sequence(st->st_node, as_list, lineno != 0, col != 0);
}

// Issues the porting warning of an old name; false when it became an error.
bool warn_removed(const char *message)
{
    if (!Ov_Ov3kWarningFlag)
        return true;
    OvObject *text = OvString_FromString(message);
    if (text == nullptr)
        return false;
    // Here the result is an object and not a status: null means that the warning was turned into
    // an exception, otherwise it is a reference to drop. The 1 is the stack level.
    OvObject *r = _OvWarnings_Warn(text, OvExc_DeprecationWarning, 1);
    Ov_DECREF(text);
    if (r == nullptr)
        return false;
    Ov_DECREF(r);
    return true;
}

// Writable arrays and not literals, because the argument parser takes a table of char pointers
// without const. The functions below share them, so renaming one changes the keyword of each
// function that lists it.
char kw_ast_line_col[] = "ast", kw_line_info[] = "line_info", kw_col_info[] = "col_info";
char kw_filename[] = "filename", kw_source[] = "source", kw_sequence[] = "sequence";

OvObject *to_sequence_function(OvObject *args, OvObject *kw, const char *format, bool as_list)
{
    // The three names match the three values of the O!|OO formats the callers pass. O! consumes
    // two arguments, the required type and then the address of the object, so the order of the
    // addresses must follow the format.
    char *keywords[] = {kw_ast_line_col, kw_line_info, kw_col_info, nullptr};
    OvObject *st = nullptr, *line = nullptr, *col = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, format, keywords, &OvParserST_Type, &st, &line,
                                     &col))
        return nullptr;
    return st_to_sequence((OvParserSTObject *)st, line, col, as_list);
}

OvObject *to_sequence_method(OvObject *self, OvObject *args, OvObject *kw, const char *format,
                             bool as_list)
{
    // The method form has self as its tree, so only the two options are parsed and no type check
    // is needed.
    char *keywords[] = {kw_line_info, kw_col_info, nullptr};
    OvObject *line = nullptr, *col = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, format, keywords, &line, &col))
        return nullptr;
    return st_to_sequence((OvParserSTObject *)self, line, col, as_list);
}

OvObject *parser_st2tuple(OvObject *, OvObject *args, OvObject *kw)
{
    return to_sequence_function(args, kw, "O!|OO:st2tuple", false);
}

OvObject *parser_st2list(OvObject *, OvObject *args, OvObject *kw)
{
    return to_sequence_function(args, kw, "O!|OO:st2list", true);
}

OvObject *parser_ast2tuple(OvObject *, OvObject *args, OvObject *kw)
{
    // The warning is issued before the arguments are looked at, and if it has become an error
    // nothing is converted. The format names st2tuple, so argument errors show that name for the
    // old function too.
    if (!warn_removed("ast2tuple is removed in 3.x; use st2tuple"))
        return nullptr;
    return to_sequence_function(args, kw, "O!|OO:st2tuple", false);
}

OvObject *parser_ast2list(OvObject *, OvObject *args, OvObject *kw)
{
    if (!warn_removed("ast2list is removed in 3.x; use st2list"))
        return nullptr;
    return to_sequence_function(args, kw, "O!|OO:st2list", true);
}

OvObject *st_totuple(OvObject *self, OvObject *args, OvObject *kw)
{
    return to_sequence_method(self, args, kw, "|OO:totuple", false);
}

OvObject *st_tolist(OvObject *self, OvObject *args, OvObject *kw)
{
    return to_sequence_method(self, args, kw, "|OO:tolist", true);
}

// ---- parsing text ----

OvObject *parse_source(OvObject *args, OvObject *kw, const char *format, int kind)
{
    // The s format yields a pointer into the argument string, which stays valid while args is
    // alive, so text is not freed.
    char *keywords[] = {kw_source, nullptr};
    char *text = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, format, keywords, &text))
        return nullptr;
    OvParseErrorDetail err;
    // An in-out value: it goes in as 0 and comes back with the bits that the parser set while
    // reading the source.
    int flags = 0;
    // eval_input admits one expression list, file_input a sequence of statements. The choice has
    // to agree with the st_type stored below, which the kind queries answer from.
    int start = kind == ST_KIND_EXPR ? eval_input : file_input;
    OvNode *tree = OvParser_ParseStringFlagsFilenameEx(text, nullptr, &_OvParser_Grammar, start,
                                                       &err, &flags);
    // On a syntax error the details are in err alone; OvParser_SetError turns them into the
    // pending exception.
    if (tree == nullptr) {
        OvParser_SetError(&err);
        return nullptr;
    }
    OvObject *st = OvParserST_New(tree, kind);
    // Only the future-statement bits are kept, so that compile_st treats the tree under the same
    // future statements as the source. The tree already belongs to st, or has been freed if st is
    // null.
    if (st != nullptr)
        ((OvParserSTObject *)st)->st_flags.cf_flags = flags & CO_FUTURE_MASK;
    return st;
}

OvObject *parser_expr(OvObject *, OvObject *args, OvObject *kw)
{
    return parse_source(args, kw, "s:expr", ST_KIND_EXPR);
}

OvObject *parser_suite(OvObject *, OvObject *args, OvObject *kw)
{
    return parse_source(args, kw, "s:suite", ST_KIND_SUITE);
}

// ---- compiling ----

OvObject *compile_st(OvParserSTObject *st, const char *filename)
{
    // Stands in for a file name that the caller left out, so that messages and the code object
    // have some name to show.
    if (filename == nullptr)
        filename = "<syntax-tree>";
    // The syntax nodes built from the tree live in this arena, so it has to last until compilation
    // is over and is freed on success and failure alike.
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    OvObject *code = nullptr;
    ovast::mod_ty mod = _OvAST_FromNodeEx(st->st_node, &st->st_flags, filename, arena, 0);
    // Compilation is skipped when the conversion failed. code is then still null, and the
    // exception of the failed step passes to the caller.
    if (mod != nullptr)
        code = (OvObject *)OvAST_Compile(mod, filename, &st->st_flags, arena);
    OvArena_Free(arena);
    return code;
}

OvObject *compile_function(OvObject *args, OvObject *kw)
{
    char *keywords[] = {kw_ast_line_col, kw_filename, nullptr};
    OvObject *st = nullptr;
    char *filename = nullptr;
    // The file name is optional; left out, it stays null and compile_st puts in its default.
    if (!OvArg_ParseTupleAndKeywords(args, kw, "O!|s:compilest", keywords, &OvParserST_Type, &st,
                                     &filename))
        return nullptr;
    return compile_st((OvParserSTObject *)st, filename);
}

OvObject *parser_compilest(OvObject *, OvObject *args, OvObject *kw)
{
    return compile_function(args, kw);
}

OvObject *parser_compileast(OvObject *, OvObject *args, OvObject *kw)
{
    if (!warn_removed("compileast is removed in 3.x; use compilest"))
        return nullptr;
    return compile_function(args, kw);
}

OvObject *st_compile(OvObject *self, OvObject *args, OvObject *kw)
{
    char *keywords[] = {kw_filename, nullptr};
    char *filename = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|s:compile", keywords, &filename))
        return nullptr;
    return compile_st((OvParserSTObject *)self, filename);
}

// ---- kind queries and size ----

OvObject *kind_function(OvObject *args, OvObject *kw, const char *format, bool want_expr)
{
    // Answers isexpr and issuite with one body. want_expr picks the question: for an expression
    // tree is_expr is true, so isexpr gives True and issuite False.
    char *keywords[] = {kw_ast_line_col, nullptr};
    OvObject *st = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, format, keywords, &OvParserST_Type, &st))
        return nullptr;
    bool is_expr = ((OvParserSTObject *)st)->st_type == ST_KIND_EXPR;
    return OvBool_FromLong(want_expr ? is_expr : !is_expr);
}

OvObject *kind_method(OvObject *self, OvObject *args, OvObject *kw, const char *format,
                      bool want_expr)
{
    // An empty keyword table together with a format that lists no values refuses all arguments,
    // positional or named.
    char *keywords[] = {nullptr};
    if (!OvArg_ParseTupleAndKeywords(args, kw, format, keywords))
        return nullptr;
    bool is_expr = ((OvParserSTObject *)self)->st_type == ST_KIND_EXPR;
    return OvBool_FromLong(want_expr ? is_expr : !is_expr);
}

OvObject *parser_isexpr(OvObject *, OvObject *args, OvObject *kw)
{
    return kind_function(args, kw, "O!:isexpr", true);
}

OvObject *parser_issuite(OvObject *, OvObject *args, OvObject *kw)
{
    return kind_function(args, kw, "O!:issuite", false);
}

OvObject *st_isexpr(OvObject *self, OvObject *args, OvObject *kw)
{
    return kind_method(self, args, kw, ":isexpr", true);
}

OvObject *st_issuite(OvObject *self, OvObject *args, OvObject *kw)
{
    return kind_method(self, args, kw, ":issuite", false);
}

OvObject *st_sizeof(OvObject *self, OvObject *)
{
    OvParserSTObject *st = (OvParserSTObject *)self;
    Ov_ssize_t size = OvParserST_Type.tp_basicsize;
    if (st->st_node != nullptr)
        size += (Ov_ssize_t)sizeof(OvNode) + _OvNode_SizeOf(st->st_node);
    return OvLong_FromSsize_t(size);
}

// ---- validation ----

// Each validator checks one node against its grammar rule and returns false on the first
// fault, usually with a ParserError pending; the entry validators raise a fallback message
// when a fault left none. Validators read the tree and never change it.

#define NCH(n) ((n)->nchildren)
// There is no bounds check, so a validator has to settle the number of children before it indexes
// them. The order of the conditions in the && chains below depends on this.
#define CHILD(n, i) (&(n)->children[i])
#define TYPE(n) ((n)->type)

// Raises on a mismatch and replaces an exception that is already pending. Code that only wants to
// choose a branch compares TYPE directly instead.
bool check_kind(const OvNode *n, int kind)
{
    if (TYPE(n) == kind)
        return true;
    OvErr_Format(ParserError, "Expected node type %d, got %d.", kind, TYPE(n));
    return false;
}

// Serves as a test and as a way to report. Where a caller has already ruled the count out, as in
// validate_parameters, the call cannot succeed and just raises the message and returns false. A
// pending exception is kept, since it is closer to the fault.
bool check_child_count(const OvNode *n, int count, const char *name)
{
    if (NCH(n) == count)
        return true;
    if (!OvErr_Occurred())
        OvErr_Format(ParserError, "Illegal number of children for %s node.", name);
    return false;
}

// A null text accepts any spelling of the token, for instance any identifier for NAME. With a text
// given, a node without a string is a mismatch.
bool check_terminal(const OvNode *n, int kind, const char *text)
{
    if (!check_kind(n, kind))
        return false;
    if (text != nullptr && (n->str == nullptr || std::strcmp(n->str, text) != 0)) {
        OvErr_Format(ParserError, "Illegal terminal: expected \"%s\"", text);
        return false;
    }
    return true;
}

// Several validators return false for a wrong child count without a message. This fills the gap,
// while a more exact message from deeper in the tree stays.
void raise_unless_pending(const char *message)
{
    if (!OvErr_Occurred())
        OvErr_SetString(ParserError, message);
}

// Parity is how the validators recognise lists with separators: three operands with two operators
// make 5 children, an odd count. 0 is even, so the odd test also refuses an empty node before
// child 0 is read.
inline bool is_odd(int n) { return (n & 1) != 0; }
inline bool is_even(int n) { return (n & 1) == 0; }

// A test without an exception, for choosing between branches; v_name is the form that raises.
inline bool is_keyword(const OvNode *n, const char *word)
{
    return TYPE(n) == NAME && n->str != nullptr && std::strcmp(n->str, word) == 0;
}

// Named checks for single tokens, short enough to stand in the && chains of the validators. Those
// that pass nullptr check the kind only.
inline bool v_name(const OvNode *n, const char *text) { return check_terminal(n, NAME, text); }
inline bool v_colon(const OvNode *n) { return check_terminal(n, COLON, ":"); }
inline bool v_comma(const OvNode *n) { return check_terminal(n, COMMA, ","); }
inline bool v_semi(const OvNode *n) { return check_terminal(n, SEMI, ";"); }
inline bool v_equal(const OvNode *n) { return check_terminal(n, EQUAL, "="); }
inline bool v_dot(const OvNode *n) { return check_terminal(n, DOT, "."); }
inline bool v_star(const OvNode *n) { return check_terminal(n, STAR, "*"); }
inline bool v_doublestar(const OvNode *n) { return check_terminal(n, DOUBLESTAR, "**"); }
inline bool v_lparen(const OvNode *n) { return check_terminal(n, LPAR, nullptr); }
inline bool v_rparen(const OvNode *n) { return check_terminal(n, RPAR, ")"); }
inline bool v_newline(const OvNode *n) { return check_terminal(n, NEWLINE, nullptr); }
inline bool v_indent(const OvNode *n) { return check_terminal(n, INDENT, nullptr); }
inline bool v_dedent(const OvNode *n) { return check_terminal(n, DEDENT, ""); }

using Validator = bool (*)(const OvNode *);

// item (',' item)* [',']
bool check_list(const OvNode *n, int kind, Validator item, const char *name)
{
    // An odd count has no trailing comma, an even one must end in it. For a , b , the count is 4:
    // child 3 must be a comma, and the loop runs for pos = 1 only, checking the comma and b.
    int nch = NCH(n);
    bool res = nch > 0 && check_kind(n, kind) && item(CHILD(n, 0));
    if (res && is_even(nch))
        res = v_comma(CHILD(n, nch - 1));
    // A pending message from the item is kept. Otherwise the count check is called for its
    // message, and its result does not matter because false is returned anyway.
    if (!res) {
        if (!OvErr_Occurred())
            check_child_count(n, 1, name);
        return false;
    }
    // Stops before the last child, which is either the item already reached through pos + 1 or the
    // trailing comma checked above.
    for (int pos = 1; res && pos < nch - 1; pos += 2)
        res = v_comma(CHILD(n, pos)) && item(CHILD(n, pos + 1));
    return res;
}

// operand (op operand)* with two operator kinds
bool check_chain(const OvNode *n, int kind, Validator operand, int op1, int op2)
{
    int nch = NCH(n);
    bool res = check_kind(n, kind) && is_odd(nch) && operand(CHILD(n, 0));
    // Operators stand at odd positions and operands after them. op1 is tried without raising and
    // op2 through check_kind, so a wrong operator is reported as a missing op2. Only the kind of
    // an operator is checked, not its text.
    for (int pos = 1; res && pos < nch; pos += 2) {
        if (TYPE(CHILD(n, pos)) != op1)
            res = check_kind(CHILD(n, pos), op2);
        if (res)
            res = operand(CHILD(n, pos + 1));
    }
    return res;
}

// operand (keyword-or-token operand)*, the operator checked by kind and text
bool check_binary(const OvNode *n, int kind, Validator operand, int op, const char *text)
{
    // For one operator per level. The text counts because and and or are NAME tokens, so their
    // kind alone would admit an arbitrary identifier.
    int nch = NCH(n);
    bool res = check_kind(n, kind) && is_odd(nch) && operand(CHILD(n, 0));
    for (int pos = 1; res && pos < nch; pos += 2)
        res = check_terminal(CHILD(n, pos), op, text) && operand(CHILD(n, pos + 1));
    return res;
}

// The rules form cycles, for instance a test may be a lambda whose body is again a test, so no
// order of definitions would do without these declarations.
bool validate_test(const OvNode *n);
bool check_test_tail(const OvNode *n, int i);
bool validate_old_test(const OvNode *n);
bool validate_or_test(const OvNode *n);
bool validate_expr(const OvNode *n);
bool validate_factor(const OvNode *n);
bool validate_testlist(const OvNode *n);
bool validate_exprlist(const OvNode *n);
bool validate_suite(const OvNode *n);
bool validate_stmt(const OvNode *n);
bool validate_simple_stmt(const OvNode *n);
bool validate_funcdef(const OvNode *n);
bool validate_classdef(const OvNode *n);
bool validate_arglist(const OvNode *n);
bool validate_varargslist(const OvNode *n);
bool validate_dotted_name(const OvNode *n);
bool validate_yield_expr(const OvNode *n);
bool validate_list_iter(const OvNode *n);
bool validate_comp_iter(const OvNode *n);
bool validate_comp_for(const OvNode *n);
bool validate_list_for(const OvNode *n);
bool validate_for_stmt(const OvNode *n);
bool validate_with_stmt(const OvNode *n);
bool check_statement_node(const OvNode *n);
bool validate_compound_stmt(const OvNode *n);

// (',' test)* [','] from child i to the end
bool check_test_tail(const OvNode *n, int i)
{
    // Children come in pairs of comma and test, and the last pair may lack its test, which allows
    // a trailing comma. With 4 children and i = 1 the commas are at 1 and 3 and the test at 2. A
    // start at or beyond the end is accepted, as there is no tail then.
    for (; i < NCH(n); i += 2) {
        if (!v_comma(CHILD(n, i)))
            return false;
        if (i + 1 < NCH(n) && !validate_test(CHILD(n, i + 1)))
            return false;
    }
    return true;
}

// ---- the entry validators ----

bool validate_file_input(const OvNode *n)
{
    int nch = NCH(n);
    // the kind matters for the child of an encoding declaration
    bool res = check_kind(n, file_input) && nch > 0;
    // Statements and blank lines may come in any order; the last child is left out here because it
    // has to be the end marker.
    for (int j = 0; res && j < nch - 1; j++) {
        const OvNode *ch = CHILD(n, j);
        res = TYPE(ch) == stmt ? validate_stmt(ch) : check_kind(ch, NEWLINE);
    }
    if (res)
        res = check_kind(CHILD(n, nch - 1), ENDMARKER);
    if (!res)
        raise_unless_pending("VALIDATION FAILURE: report this to the maintainer!");
    return res;
}

bool validate_expr_tree(const OvNode *n)
{
    // The expression, any number of newlines, then the end marker, so at least 2 children. The
    // kind of the node itself was settled by the switch in sequence_to_st, which calls this for
    // eval_input.
    int nch = NCH(n);
    bool res = nch >= 2 && validate_testlist(CHILD(n, 0));
    for (int j = 1; res && j < nch - 1; j++)
        res = check_kind(CHILD(n, j), NEWLINE);
    if (res)
        res = check_kind(CHILD(n, nch - 1), ENDMARKER);
    if (!res)
        raise_unless_pending("could not validate expression tuple");
    return res;
}

bool validate_encoding_decl(const OvNode *n)
{
    // build_tree has cut the sequence down to kind and tree, so exactly one child is expected. The
    // encoding name sits in the node's own string and is not a child.
    bool res = NCH(n) == 1 && validate_file_input(CHILD(n, 0));
    if (!res)
        raise_unless_pending("Error Parsing encoding_decl");
    return res;
}

// ---- definitions ----

bool validate_decorator(const OvNode *n)
{
    int nch = NCH(n);
    // 3 children are @, the name and a newline; 5 add empty parentheses; 6 add an argument list
    // between them. Counting from the end, the newline is at nch - 1 and the closing parenthesis
    // at nch - 2 in both longer forms.
    bool res = check_kind(n, decorator) && (nch == 3 || nch == 5 || nch == 6) &&
               check_terminal(CHILD(n, 0), AT, "@") && validate_dotted_name(CHILD(n, 1)) &&
               v_newline(CHILD(n, nch - 1));
    if (res && nch != 3) {
        res = v_lparen(CHILD(n, 2)) && v_rparen(CHILD(n, nch - 2));
        if (res && nch == 6)
            res = validate_arglist(CHILD(n, 3));
    }
    return res;
}

bool validate_decorators(const OvNode *n)
{
    int nch = NCH(n);
    bool res = check_kind(n, decorators) && nch >= 1;
    for (int i = 0; res && i < nch; i++)
        res = validate_decorator(CHILD(n, i));
    return res;
}

bool validate_decorated(const OvNode *n)
{
    if (!check_kind(n, decorated) || NCH(n) != 2)
        return false;
    if (!validate_decorators(CHILD(n, 0)))
        return false;
    const OvNode *def = CHILD(n, 1);
    // A child that is no function goes to validate_classdef, whose kind check raises if it is no
    // class either.
    return TYPE(def) == funcdef ? validate_funcdef(def) : validate_classdef(def);
}

bool validate_async_funcdef(const OvNode *n)
{
    if (!check_kind(n, async_funcdef))
        return false;
    if (NCH(n) != 2) {
        OvErr_SetString(ParserError, "illegal number of children for async_funcdef");
        return false;
    }
    return check_kind(CHILD(n, 0), ASYNC) && validate_funcdef(CHILD(n, 1));
}

bool validate_parameters(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, parameters))
        return false;
    if (nch != 2 && nch != 3)
        return check_child_count(n, 2, "parameters");
    // With 2 children the parentheses are empty; with 3 the parameter list is at index 1. The
    // closing one is the last child in both forms.
    return v_lparen(CHILD(n, 0)) && v_rparen(CHILD(n, nch - 1)) &&
           (nch == 2 || validate_varargslist(CHILD(n, 1)));
}

bool validate_funcdef(const OvNode *n)
{
    // The five children are def, the name, the parameters, the colon and the body. The count is
    // tested before the first of them is read.
    return check_kind(n, funcdef) && NCH(n) == 5 && v_name(CHILD(n, 0), "def") &&
           v_name(CHILD(n, 1), nullptr) && validate_parameters(CHILD(n, 2)) &&
           v_colon(CHILD(n, 3)) && validate_suite(CHILD(n, 4));
}

// tname, vname: NAME, or NAME ':' test for tname
bool validate_tname(const OvNode *n)
{
    // Neither kind fits at this point, so check_kind is called to raise the message and its result
    // is false.
    if (TYPE(n) != tname && TYPE(n) != vname)
        return check_kind(n, vname);
    if (NCH(n) == 1)
        return v_name(CHILD(n, 0), nullptr);
    // The three-child form with a colon and a test is accepted for tname only; a vname with three
    // children fails.
    if (NCH(n) == 3 && TYPE(n) == tname)
        return v_name(CHILD(n, 0), nullptr) && v_colon(CHILD(n, 1)) && validate_test(CHILD(n, 2));
    return false;
}

// Needed early because parameter lists nest, as in def f((a, b)): a parameter may hold a list of
// parameters.
bool validate_fpdef(const OvNode *n);

bool validate_vfplist(const OvNode *n) { return check_list(n, vfplist, validate_fpdef, "vfplist"); }

// tfpdef, vfpdef: a name, or '(' list ')'
bool validate_fpdef(const OvNode *n)
{
    if (TYPE(n) != tfpdef && TYPE(n) != vfpdef)
        return check_kind(n, vfpdef);
    int nch = NCH(n);
    // One child is a plain name. Three are a parenthesised list, which leads back here through
    // validate_vfplist.
    if (nch == 1)
        return validate_tname(CHILD(n, 0));
    if (nch == 3)
        return v_lparen(CHILD(n, 0)) && validate_vfplist(CHILD(n, 1)) && v_rparen(CHILD(n, 2));
    return check_child_count(n, 1, "fpdef");
}

// Tests without an exception; the parameter list code uses them to decide which form it is looking
// at.
inline bool is_fpdef_kind(const OvNode *n) { return TYPE(n) == tfpdef || TYPE(n) == vfpdef; }
inline bool is_tname_kind(const OvNode *n) { return TYPE(n) == tname || TYPE(n) == vname; }

// '*' name [',' '**' name] | '**' name, from position i
bool validate_star_part(const OvNode *n, int i)
{
    int nch = NCH(n);
    // The caller hands over the position where it ran out of ordinary parameters, and that may be
    // past the last child.
    if (i >= nch) {
        OvErr_SetString(ParserError, "expected variable argument trailer for varargslist");
        return false;
    }
    int left = nch - i;
    const OvNode *first = CHILD(n, i);
    if (TYPE(first) == STAR) {
        // The number of children left decides the form: *args has 2, and *args, **kw has 5, namely
        // star, name, comma, double star, name. The kinds are compared first without raising, so a
        // shape that does not fit falls through to the common message below.
        if (left == 2 && is_tname_kind(CHILD(n, i + 1)))
            return v_star(first) && validate_tname(CHILD(n, i + 1));
        if (left == 5 && is_tname_kind(CHILD(n, i + 1)) && TYPE(CHILD(n, i + 2)) == COMMA &&
            TYPE(CHILD(n, i + 3)) == DOUBLESTAR && is_tname_kind(CHILD(n, i + 4)))
            return v_star(first) && validate_tname(CHILD(n, i + 1)) &&
                   v_comma(CHILD(n, i + 2)) && v_doublestar(CHILD(n, i + 3)) &&
                   validate_tname(CHILD(n, i + 4));
    } else if (TYPE(first) == DOUBLESTAR) {
        if (left == 2 && is_tname_kind(CHILD(n, i + 1)))
            return v_doublestar(first) && validate_tname(CHILD(n, i + 1));
    }
    OvErr_SetString(ParserError, "illegal variable argument trailer for varargslist");
    return false;
}

// typedargslist and varargslist
bool validate_varargslist(const OvNode *n)
{
    int nch = NCH(n);
    if ((TYPE(n) != typedargslist && TYPE(n) != varargslist) || nch == 0)
        return false;
    const OvNode *first = CHILD(n, 0);
    if (TYPE(first) == STAR || TYPE(first) == DOUBLESTAR)
        return validate_star_part(n, 0);
    if (!is_fpdef_kind(first))
        return true;
    // An ordinary parameter is wrapped in its own node, so a bare name as the last child can only
    // belong to a starred part. This choice decides which of the two loops runs.
    if (is_tname_kind(CHILD(n, nch - 1))) {
        // fpdef ['=' test] ',' groups up to the starred part
        int i = 0;
        // For a, b=1, *args the children are a parameter, comma, parameter, equals, test, comma,
        // star and name. i goes from 0 to 2 past the first pair, to 5 past the default, to 6 past
        // the comma, and stops at the star with two children left for validate_star_part.
        while (i < nch) {
            int t = TYPE(CHILD(n, i));
            if (t == STAR || t == DOUBLESTAR)
                break;
            if (!validate_fpdef(CHILD(n, i)))
                return false;
            i++;
            // An equals sign is taken as a default only if a child follows it, so the read of
            // child i + 1 stays inside the node.
            if (i + 1 < nch && TYPE(CHILD(n, i)) == EQUAL) {
                if (!v_equal(CHILD(n, i)) || !validate_test(CHILD(n, i + 1)))
                    return false;
                i += 2;
            }
            if (i < nch) {
                if (!v_comma(CHILD(n, i)))
                    return false;
                i++;
            }
        }
        return validate_star_part(n, i);
    }
    // No starred part here. end leaves out a trailing comma, so the loop may finish right after a
    // parameter or its default.
    int end = TYPE(CHILD(n, nch - 1)) == COMMA ? nch - 1 : nch;
    if (end < nch && !v_comma(CHILD(n, nch - 1)))
        return false;
    int i = 0;
    bool res = true;
    // For a, b=1, there are 6 children and end is 5. i moves to 1, past the comma to 2, past the
    // parameter to 3, past the default to 5, and the loop ends with res true. A break with res
    // false leads to the general message, whereas a direct return keeps the message raised by the
    // nested check.
    while (true) {
        if (i >= end || !is_fpdef_kind(CHILD(n, i))) {
            res = false;
            break;
        }
        if (!validate_fpdef(CHILD(n, i)))
            return false;
        i++;
        if (i < end && TYPE(CHILD(n, i)) == EQUAL) {
            if (i + 1 >= end) {
                res = false;
                break;
            }
            if (!v_equal(CHILD(n, i)) || !validate_test(CHILD(n, i + 1)))
                return false;
            i += 2;
        }
        if (i >= end)
            break;
        if (TYPE(CHILD(n, i)) != COMMA) {
            res = false;
            break;
        }
        if (!v_comma(CHILD(n, i)))
            return false;
        i++;
    }
    if (!res)
        OvErr_SetString(ParserError, "illegal formation for varargslist");
    return res;
}

bool validate_classdef(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, classdef))
        return false;
    // 4 children are class, name, colon and body; 6 add empty parentheses; 7 add the bases between
    // them. The closing parenthesis is at nch - 3, which is index 3 or 4.
    if (nch != 4 && nch != 6 && nch != 7)
        return check_child_count(n, 4, "class");
    bool res = v_name(CHILD(n, 0), "class") && v_name(CHILD(n, 1), nullptr) &&
               v_colon(CHILD(n, nch - 2)) && validate_suite(CHILD(n, nch - 1));
    if (res && nch != 4) {
        res = v_lparen(CHILD(n, 2)) && v_rparen(CHILD(n, nch - 3));
        if (res && nch == 7)
            res = validate_testlist(CHILD(n, 3));
    }
    return res;
}

// ---- simple statements ----

bool validate_stmt(const OvNode *n)
{
    // A statement node is a wrapper with one child. A child that is not a simple statement is
    // taken as a compound one, and that validator raises if it is neither.
    if (!check_kind(n, stmt) || NCH(n) != 1)
        return false;
    const OvNode *ch = CHILD(n, 0);
    if (TYPE(ch) == simple_stmt)
        return validate_simple_stmt(ch);
    return validate_compound_stmt(ch);
}

bool validate_small_stmt(const OvNode *n)
{
    if (!check_kind(n, small_stmt))
        return false;
    if (NCH(n) != 1)
        return check_child_count(n, 1, "small_stmt");
    const OvNode *ch = CHILD(n, 0);
    // The list of kinds has to be checked here, because check_statement_node accepts many more,
    // among them whole suites and function definitions.
    switch (TYPE(ch)) {
    case expr_stmt:
    case print_stmt:
    case del_stmt:
    case pass_stmt:
    case flow_stmt:
    case import_stmt:
    case global_stmt:
    case nonlocal_stmt:
    case exec_stmt:
    case assert_stmt:
        return check_statement_node(ch);
    default:
        OvErr_SetString(ParserError, "illegal small_stmt child type");
        return false;
    }
}

// small_stmt (';' small_stmt)* [';'] NEWLINE
bool validate_simple_stmt(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, simple_stmt))
        return false;
    if (nch < 2)
        return check_child_count(n, 2, "simple_stmt");
    if (!validate_small_stmt(CHILD(n, 0)) || !v_newline(CHILD(n, nch - 1)))
        return false;
    // end is the index of the newline. For a; b and a newline it is 3, and the loop checks one
    // semicolon and one statement. For a; and a newline it is 2, which is even, so child 1 must be
    // the trailing semicolon and nothing is left for the loop.
    int end = nch - 1;
    if (is_even(end)) {
        if (!v_semi(CHILD(n, end - 1)))
            return false;
        end--;
    }
    for (int i = 1; i < end; i += 2)
        if (!v_semi(CHILD(n, i)) || !validate_small_stmt(CHILD(n, i + 1)))
            return false;
    return true;
}

inline bool validate_yield_or_testlist(const OvNode *n)
{
    return TYPE(n) == yield_expr ? validate_yield_expr(n) : validate_testlist(n);
}

bool validate_expr_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // The count is odd in each form: a lone expression, target operator value, or a chain of
    // assignments. The odd test also rules out an empty node before child 0 is read.
    if (!check_kind(n, expr_stmt) || !is_odd(nch) || !validate_testlist(CHILD(n, 0)))
        return false;
    if (nch == 3 && TYPE(CHILD(n, 1)) == augassign) {
        const OvNode *op = CHILD(n, 1);
        // Makes sure that the operator node has a child before its text is read.
        if (!check_child_count(op, 1, "augassign"))
            return false;
        static const char *const operators[] = {"+=", "-=", "*=",  "/=",  "//=", "%=",
                                                "&=", "|=", "^=", "<<=", ">>=", "**="};
        // The operator is identified by its text and not by its token kind; a node without text
        // matches nothing and is refused.
        const char *text = CHILD(op, 0)->str;
        bool known = false;
        for (const char *o : operators)
            if (text != nullptr && std::strcmp(text, o) == 0)
                known = true;
        if (!known) {
            OvErr_SetString(ParserError, "illegal augmented assignment operator");
            return false;
        }
        return validate_yield_or_testlist(CHILD(n, 2));
    }
    // For a = b = c the equals signs are at 1 and 3 with a value after each. A value may be a
    // yield expression, the first target may not, as it was checked as a testlist above.
    for (int j = 1; j < nch; j += 2)
        if (!v_equal(CHILD(n, j)) || !validate_yield_or_testlist(CHILD(n, j + 1)))
            return false;
    return true;
}

// 'print' ([test (',' test)* [',']] | '>>' test [(',' test)+ [',']])
bool validate_print_stmt(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, print_stmt))
        return false;
    if (nch == 0)
        return check_child_count(n, 1, "print_stmt");
    if (!v_name(CHILD(n, 0), "print"))
        return false;
    if (nch == 1)
        return true;
    // i becomes the position where the list of further values starts, behind the redirection
    // target or behind the first value.
    int i = 1;
    if (TYPE(CHILD(n, 1)) == RIGHTSHIFT) {
        // a trailing comma needs at least one ',' test pair after the target
        if (nch < 3 || nch == 4)
            return check_child_count(n, 3, "print_stmt");
        if (!check_kind(CHILD(n, 1), RIGHTSHIFT) || !validate_test(CHILD(n, 2)))
            return false;
        i = 3;
    } else {
        if (!validate_test(CHILD(n, 1)))
            return false;
        i = 2;
    }
    // The rest has one shape in both forms, pairs of comma and value with an optional comma at the
    // end.
    return check_test_tail(n, i);
}

bool validate_del_stmt(const OvNode *n)
{
    return check_kind(n, del_stmt) && check_child_count(n, 2, "del_stmt") &&
           v_name(CHILD(n, 0), "del") && validate_exprlist(CHILD(n, 1));
}

bool validate_keyword_stmt(const OvNode *n, int kind, const char *word)
{
    // word is used for the message as well as for the text of the single token.
    return check_kind(n, kind) && check_child_count(n, 1, word) && v_name(CHILD(n, 0), word);
}

bool validate_return_stmt(const OvNode *n)
{
    int nch = NCH(n);
    return check_kind(n, return_stmt) && (nch == 1 || nch == 2) &&
           v_name(CHILD(n, 0), "return") && (nch == 1 || validate_testlist(CHILD(n, 1)));
}

bool validate_yield_stmt(const OvNode *n)
{
    return check_kind(n, yield_stmt) && check_child_count(n, 1, "yield_stmt") &&
           validate_yield_expr(CHILD(n, 0));
}

// 'raise' [test [',' test [',' test]]]
bool validate_raise_stmt(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, raise_stmt))
        return false;
    // The counts are raise alone, then with one, two or three values: 1, 2, 4 and 6. A count of 3
    // or 5 would end in a comma with nothing behind it.
    if (nch != 1 && nch != 2 && nch != 4 && nch != 6)
        return check_child_count(n, 2, "raise");
    if (!v_name(CHILD(n, 0), "raise"))
        return false;
    if (nch >= 2 && !validate_test(CHILD(n, 1)))
        return false;
    for (int i = 2; i < nch; i += 2)
        if (!v_comma(CHILD(n, i)) || !validate_test(CHILD(n, i + 1)))
            return false;
    return true;
}

bool validate_import_stmt(const OvNode *n)
{
    if (!check_kind(n, import_stmt) || !check_child_count(n, 1, "import_stmt"))
        return false;
    // Only the two import forms may stand here, so the kind is narrowed down before the general
    // dispatcher is asked.
    int t = TYPE(CHILD(n, 0));
    if (t != import_name && t != import_from) {
        OvErr_SetString(ParserError, "illegal import_stmt child type");
        return false;
    }
    return check_statement_node(CHILD(n, 0));
}

bool validate_dotted_name(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, dotted_name) || !is_odd(nch) || !v_name(CHILD(n, 0), nullptr))
        return false;
    // For a.b.c there are 5 children, with dots at 1 and 3 and a name after each. The odd count
    // guarantees that child i + 1 exists.
    for (int i = 1; i < nch; i += 2)
        if (!v_dot(CHILD(n, i)) || !v_name(CHILD(n, i + 1), nullptr))
            return false;
    return true;
}

// dotted_name ['as' NAME]
bool validate_dotted_as_name(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, dotted_as_name))
        return false;
    if (nch == 1)
        return validate_dotted_name(CHILD(n, 0));
    // The as is an ordinary NAME token, so its text has to be compared; the name behind it may be
    // any identifier.
    if (nch == 3)
        return validate_dotted_name(CHILD(n, 0)) && v_name(CHILD(n, 1), "as") &&
               v_name(CHILD(n, 2), nullptr);
    OvErr_SetString(ParserError, "illegal number of children for dotted_as_name");
    return false;
}

bool validate_dotted_as_names(const OvNode *n)
{
    int nch = NCH(n);
    // The count must be odd, so unlike the lists that go through check_list this one takes no
    // trailing comma.
    if (!check_kind(n, dotted_as_names) || !is_odd(nch) || !validate_dotted_as_name(CHILD(n, 0)))
        return false;
    for (int i = 1; i < nch; i += 2)
        if (!v_comma(CHILD(n, i)) || !validate_dotted_as_name(CHILD(n, i + 1)))
            return false;
    return true;
}

// NAME ['as' NAME]
bool validate_import_as_name(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, import_as_name))
        return false;
    if (nch == 1)
        return v_name(CHILD(n, 0), nullptr);
    if (nch == 3)
        return v_name(CHILD(n, 0), nullptr) && v_name(CHILD(n, 1), "as") &&
               v_name(CHILD(n, 2), nullptr);
    return check_child_count(n, 1, "import_as_name");
}

// import_as_name (',' import_as_name)*; an even count leaves the last child unexamined
bool validate_import_as_names(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, import_as_names) || nch == 0 || !validate_import_as_name(CHILD(n, 0)))
        return false;
    for (int i = 1; i + 1 < nch; i += 2)
        if (!v_comma(CHILD(n, i)) || !validate_import_as_name(CHILD(n, i + 1)))
            return false;
    return true;
}

bool validate_import_name(const OvNode *n)
{
    return check_kind(n, import_name) && check_child_count(n, 2, "import_name") &&
           v_name(CHILD(n, 0), "import") && validate_dotted_as_names(CHILD(n, 1));
}

// 'from' ('.'* dotted_name | '.'+) 'import' ('*' | '(' import_as_names ')' | import_as_names)
bool validate_import_from(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, import_from) || nch < 3 || !v_name(CHILD(n, 0), "from"))
        return false;
    int i = 1;
    int dots = 0;
    // For from ..pkg import (a, b), i passes the two dots and stands at 3, the dotted name moves
    // it to 4 and import to 5. Three children are then left: the parentheses and the list between
    // them.
    while (i < nch && TYPE(CHILD(n, i)) == DOT) {
        i++;
        dots++;
    }
    bool named = false;
    if (i < nch && TYPE(CHILD(n, i)) == dotted_name) {
        if (!validate_dotted_name(CHILD(n, i)))
            return false;
        named = true;
        i++;
    }
    // Dots alone or a name alone will do, but one of them must be there. The bounds test comes
    // before child i is read, as the node may end after the module part.
    if ((dots == 0 && !named) || i >= nch || !v_name(CHILD(n, i), "import"))
        return false;
    i++;
    // What is left decides the form: 1 child is a star or a bare list, 3 are a list in
    // parentheses, and other counts fail without a message of their own.
    int left = nch - i;
    if (left == 1) {
        if (TYPE(CHILD(n, i)) == STAR)
            return v_star(CHILD(n, i));
        return validate_import_as_names(CHILD(n, i));
    }
    if (left == 3)
        return v_lparen(CHILD(n, i)) && validate_import_as_names(CHILD(n, i + 1)) &&
               v_rparen(CHILD(n, i + 2));
    return false;
}

// keyword NAME (',' NAME)*
bool validate_name_list_stmt(const OvNode *n, int kind, int first_kind, const char *word,
                             const char *message)
{
    int nch = NCH(n);
    // One keyword, one name and then pairs make an even count: global a, b has 4 children.
    // first_kind and word are parameters because global is a NAME checked by its text, while
    // nonlocal has a token kind of its own and is passed no text.
    bool res = check_kind(n, kind) && is_even(nch) && nch >= 2 &&
               check_terminal(CHILD(n, 0), first_kind, word) && v_name(CHILD(n, 1), nullptr);
    for (int i = 2; res && i < nch; i += 2)
        res = v_comma(CHILD(n, i)) && v_name(CHILD(n, i + 1), nullptr);
    if (!res)
        raise_unless_pending(message);
    return res;
}

// 'exec' expr ['in' test [',' test]]
bool validate_exec_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // The counts stand for exec code, then in with a namespace, then a comma with a second one: 2,
    // 4 and 6. Each later test relies on res, so children are read only when the count allows it.
    bool res = check_kind(n, exec_stmt) && (nch == 2 || nch == 4 || nch == 6) &&
               v_name(CHILD(n, 0), "exec") && validate_expr(CHILD(n, 1));
    if (res && nch >= 4)
        res = v_name(CHILD(n, 2), "in") && validate_test(CHILD(n, 3));
    if (res && nch == 6)
        res = v_comma(CHILD(n, 4)) && validate_test(CHILD(n, 5));
    if (!res)
        raise_unless_pending("illegal exec statement");
    return res;
}

// 'assert' test [',' test]
bool validate_assert_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // 2 children are the keyword and the condition; 4 add a comma and the message. A wrong count
    // raises nothing by itself, hence the fallback at the end.
    bool res = check_kind(n, assert_stmt) && (nch == 2 || nch == 4) &&
               v_name(CHILD(n, 0), "assert") && validate_test(CHILD(n, 1));
    if (res && nch == 4)
        res = v_comma(CHILD(n, 2)) && validate_test(CHILD(n, 3));
    if (!res)
        raise_unless_pending("illegal assert statement");
    return res;
}

// ---- compound statements ----

bool validate_compound_stmt(const OvNode *n)
{
    if (!check_kind(n, compound_stmt) || !check_child_count(n, 1, "compound_stmt"))
        return false;
    const OvNode *ch = CHILD(n, 0);
    // Narrows the kind before the dispatcher is called, which would also accept simple statements
    // and expressions.
    switch (TYPE(ch)) {
    case if_stmt:
    case while_stmt:
    case for_stmt:
    case try_stmt:
    case with_stmt:
    case funcdef:
    case classdef:
    case decorated:
    case async_stmt:
        return check_statement_node(ch);
    default:
        OvErr_Format(ParserError, "Illegal compound statement type: %d.", TYPE(ch));
        return false;
    }
}

// ASYNC (funcdef | with_stmt | for_stmt); another second child is left unexamined
bool validate_async_stmt(const OvNode *n)
{
    if (!check_kind(n, async_stmt))
        return false;
    if (NCH(n) != 2) {
        OvErr_SetString(ParserError, "illegal number of children for async_stmt");
        return false;
    }
    if (!check_kind(CHILD(n, 0), ASYNC))
        return false;
    const OvNode *ch = CHILD(n, 1);
    switch (TYPE(ch)) {
    case funcdef:
        return validate_funcdef(ch);
    case with_stmt:
        return validate_with_stmt(ch);
    case for_stmt:
        return validate_for_stmt(ch);
    default:
        return true;
    }
}

// 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]
bool validate_if_stmt(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, if_stmt))
        return false;
    // An if or elif block has 4 children and an else block 3, so a remainder of 3 shows that an
    // else is present. For if, elif and else there are 11: children 8 to 10 are the else, nch
    // drops to 8, and the loop checks the elif at 4.
    bool res = nch >= 4 && v_name(CHILD(n, 0), "if") && validate_test(CHILD(n, 1)) &&
               v_colon(CHILD(n, 2)) && validate_suite(CHILD(n, 3));
    if (res && nch % 4 == 3) {
        res = v_name(CHILD(n, nch - 3), "else") && v_colon(CHILD(n, nch - 2)) &&
              validate_suite(CHILD(n, nch - 1));
        nch -= 3;
    } else if (!res && !OvErr_Occurred()) {
        check_child_count(n, 4, "if");
    }
    // With an else removed, whole blocks of four must remain. A count of 5 leaves 1 over and is
    // refused here, before the loop would read past the last child.
    if (res && nch % 4 != 0)
        res = check_child_count(n, 4, "if");
    for (int j = 4; res && j < nch; j += 4)
        res = v_name(CHILD(n, j), "elif") && validate_test(CHILD(n, j + 1)) &&
              v_colon(CHILD(n, j + 2)) && validate_suite(CHILD(n, j + 3));
    return res;
}

// keyword test-or-target ... ':' suite ['else' ':' suite], for while and for
bool validate_else_tail(const OvNode *n, int at)
{
    // Reads three children from at onwards, so the caller must know that they exist. The loops fix
    // their total count beforehand; validate_try_stmt relies on its count being a multiple of 3.
    return v_name(CHILD(n, at), "else") && v_colon(CHILD(n, at + 1)) &&
           validate_suite(CHILD(n, at + 2));
}

bool validate_while_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // 4 children without an else and 7 with one, which then starts at index 4.
    return check_kind(n, while_stmt) && (nch == 4 || nch == 7) && v_name(CHILD(n, 0), "while") &&
           validate_test(CHILD(n, 1)) && v_colon(CHILD(n, 2)) && validate_suite(CHILD(n, 3)) &&
           (nch == 4 || validate_else_tail(n, 4));
}

bool validate_for_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // 6 children without an else and 9 with one, which then starts at index 6. The target is an
    // exprlist and the source a testlist, as in for a, b in c.
    return check_kind(n, for_stmt) && (nch == 6 || nch == 9) && v_name(CHILD(n, 0), "for") &&
           validate_exprlist(CHILD(n, 1)) && v_name(CHILD(n, 2), "in") &&
           validate_testlist(CHILD(n, 3)) && v_colon(CHILD(n, 4)) &&
           validate_suite(CHILD(n, 5)) && (nch == 6 || validate_else_tail(n, 6));
}

// 'except' [test [('as' | ',') test]]
bool validate_except_clause(const OvNode *n)
{
    int nch = NCH(n);
    // The counts are a bare except, one with a type, and one with a type and a target. The
    // separator of the last form may be the word as or a comma.
    bool res = check_kind(n, except_clause) && (nch == 1 || nch == 2 || nch == 4) &&
               v_name(CHILD(n, 0), "except");
    if (res && nch > 1)
        res = validate_test(CHILD(n, 1));
    if (res && nch == 4) {
        const OvNode *sep = CHILD(n, 2);
        res = TYPE(sep) == NAME ? v_name(sep, "as") : v_comma(sep);
        if (res)
            res = validate_test(CHILD(n, 3));
    }
    return res;
}

bool validate_try_stmt(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, try_stmt))
        return false;
    // Each clause takes three children: a keyword or except node, a colon and a body. try needs at
    // least one more clause, hence at least 6 and a multiple of 3. The positions below move in
    // steps of 3, so a clause that starts inside the node also ends inside it.
    if (nch < 6 || nch % 3 != 0) {
        // The message names the last clause. The words else and finally are tokens and have a
        // text; an except clause is a node with children, so the default name remains for it.
        const char *name = "except";
        if (nch >= 3) {
            const OvNode *third = CHILD(n, nch - 3);
            if (ISTERMINAL(TYPE(third)) && third->str != nullptr)
                name = third->str;
        }
        OvErr_Format(ParserError, "Illegal number of children for try/%s node.", name);
        return false;
    }
    if (!v_name(CHILD(n, 0), "try") || !v_colon(CHILD(n, 1)) || !validate_suite(CHILD(n, 2)) ||
        !v_colon(CHILD(n, nch - 2)) || !validate_suite(CHILD(n, nch - 1)))
        return false;
    // try directly followed by finally allows no further clause, so the count must be exactly 6.
    if (is_keyword(CHILD(n, 3), "finally"))
        return check_child_count(n, 6, "try/finally") && v_name(CHILD(n, 3), "finally");
    int pos = 3;
    // The first pass runs whatever the child is, because without a finally at this place at least
    // one except clause is needed; another child fails the kind check. With except, else and
    // finally the count is 12 and pos goes from 3 to 6, 9 and 12.
    do {
        if (!validate_except_clause(CHILD(n, pos)) || !v_colon(CHILD(n, pos + 1)) ||
            !validate_suite(CHILD(n, pos + 2)))
            return false;
        pos += 3;
    } while (pos < nch && TYPE(CHILD(n, pos)) == except_clause);
    if (pos < nch && is_keyword(CHILD(n, pos), "else")) {
        if (!validate_else_tail(n, pos))
            return false;
        pos += 3;
    }
    if (pos < nch && is_keyword(CHILD(n, pos), "finally")) {
        if (!v_name(CHILD(n, pos), "finally") || !v_colon(CHILD(n, pos + 1)) ||
            !validate_suite(CHILD(n, pos + 2)))
            return false;
        pos += 3;
    }
    // Clauses that are out of order or repeated are left over here, for instance an else after
    // finally.
    if (pos != nch) {
        OvErr_SetString(ParserError, "Illegal number of children for try/except/finally node.");
        return false;
    }
    return true;
}

// test ['as' expr]
bool validate_with_item(const OvNode *n)
{
    int nch = NCH(n);
    // The target after as is an expr and not a test, so it takes no comparison or conditional
    // expression.
    return check_kind(n, with_item) && (nch == 1 || nch == 3) && validate_test(CHILD(n, 0)) &&
           (nch == 1 || (v_name(CHILD(n, 1), "as") && validate_expr(CHILD(n, 2))));
}

// 'with' with_item (',' with_item)* ':' suite; the separators are left unexamined
bool validate_with_stmt(const OvNode *n)
{
    int nch = NCH(n);
    // with, pairs of item and separator with the last separator missing, then colon and body: one
    // item gives 4 children, two give 6. The count is therefore even, and items sit at odd indexes
    // below nch - 2.
    bool res = check_kind(n, with_stmt) && nch >= 4 && is_even(nch) &&
               v_name(CHILD(n, 0), "with") && v_colon(CHILD(n, nch - 2)) &&
               validate_suite(CHILD(n, nch - 1));
    for (int i = 1; res && i < nch - 2; i += 2)
        res = validate_with_item(CHILD(n, i));
    return res;
}

// simple_stmt | NEWLINE INDENT stmt+ DEDENT
bool validate_suite(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, suite))
        return false;
    if (nch == 1)
        return validate_simple_stmt(CHILD(n, 0));
    // The block form needs at least a newline, an indent, one statement and a dedent. Together
    // with the case of one child above, this refuses 0, 2 and 3 children.
    if (nch < 4)
        return false;
    if (!v_newline(CHILD(n, 0)) || !v_indent(CHILD(n, 1)))
        return false;
    for (int i = 2; i < nch - 1; i++)
        if (!validate_stmt(CHILD(n, i)))
            return false;
    return v_dedent(CHILD(n, nch - 1));
}

// ---- expressions ----

bool validate_testlist_safe(const OvNode *n)
{
    // The source of a list comprehension. Its items are old_test nodes, which have no conditional
    // expression, so an if that follows belongs to the comprehension.
    return check_list(n, testlist_safe, validate_old_test, "testlist_safe");
}

bool validate_lambdef_common(const OvNode *n, int kind, Validator body, const char *name)
{
    int nch = NCH(n);
    if (!check_kind(n, kind))
        return false;
    if (nch != 3 && nch != 4)
        return check_child_count(n, 3, name);
    // With 4 children a parameter list stands between lambda and the colon; the colon and the body
    // are counted from the end to fit both forms. body is passed in because the two lambda kinds
    // differ in what their body may be.
    return v_name(CHILD(n, 0), "lambda") && v_colon(CHILD(n, nch - 2)) &&
           (nch == 3 || validate_varargslist(CHILD(n, 1))) && body(CHILD(n, nch - 1));
}

bool validate_old_lambdef(const OvNode *n)
{
    return validate_lambdef_common(n, old_lambdef, validate_old_test, "old_lambdef");
}

bool validate_lambdef(const OvNode *n)
{
    return validate_lambdef_common(n, lambdef, validate_test, "lambdef");
}

bool validate_old_test(const OvNode *n)
{
    if (!check_kind(n, old_test) || NCH(n) != 1)
        return false;
    const OvNode *ch = CHILD(n, 0);
    // A child that is no lambda has to be an or_test; a conditional expression is not allowed at
    // this level.
    return TYPE(ch) == old_lambdef ? validate_old_lambdef(ch) : validate_or_test(ch);
}

// or_test ['if' or_test 'else' test] | lambdef
bool validate_test(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, test))
        return false;
    // The lambda is tried first because it too has one child, which would otherwise be taken for
    // an or_test.
    if (nch == 1 && TYPE(CHILD(n, 0)) == lambdef)
        return validate_lambdef(CHILD(n, 0));
    if (nch != 1 && nch != 5)
        return false;
    bool res = validate_or_test(CHILD(n, 0));
    // For a if c else b the children are a, if, c, else and b. The last part is again a test, so
    // conditional expressions chain to the right.
    if (res && nch == 5)
        res = v_name(CHILD(n, 1), "if") && validate_or_test(CHILD(n, 2)) &&
              v_name(CHILD(n, 3), "else") && validate_test(CHILD(n, 4));
    return res;
}

bool validate_not_test(const OvNode *n);
bool validate_comparison(const OvNode *n);

bool validate_and_test(const OvNode *n)
{
    return check_binary(n, and_test, validate_not_test, NAME, "and");
}

bool validate_or_test(const OvNode *n)
{
    return check_binary(n, or_test, validate_and_test, NAME, "or");
}

bool validate_not_test(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, not_test))
        return false;
    if (nch == 1)
        return validate_comparison(CHILD(n, 0));
    // The operand is again a not_test, so not not a nests one node for each word.
    if (nch == 2)
        return v_name(CHILD(n, 0), "not") && validate_not_test(CHILD(n, 1));
    return false;
}

bool validate_comp_op(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, comp_op))
        return false;
    if (nch == 1) {
        const OvNode *op = CHILD(n, 0);
        switch (TYPE(op)) {
        case LESS:
        case GREATER:
        case EQUAL:
        case EQEQUAL:
        case NOTEQUAL:
        case LESSEQUAL:
        case GREATEREQUAL:
            return true;
        case NAME:
            // The words are compared without raising, so that the message below can name the
            // operator that was found.
            if (is_keyword(op, "in") || is_keyword(op, "is"))
                return true;
            OvErr_Format(ParserError, "illegal operator '%s'", op->str != nullptr ? op->str : "");
            return false;
        default:
            OvErr_SetString(ParserError, "illegal comparison operator type");
            return false;
        }
    }
    if (nch == 2) {
        const OvNode *a = CHILD(n, 0), *b = CHILD(n, 1);
        // The two-word operators are pairs of NAME tokens in a fixed order: is not and not in.
        // Swapping the words gives no operator.
        if (TYPE(a) == NAME && TYPE(b) == NAME &&
            ((is_keyword(a, "is") && is_keyword(b, "not")) ||
             (is_keyword(a, "not") && is_keyword(b, "in"))))
            return true;
        OvErr_SetString(ParserError, "unknown comparison operator");
        return false;
    }
    return check_child_count(n, 1, "comp_op");
}

// expr (comp_op expr)*
bool validate_comparison(const OvNode *n)
{
    int nch = NCH(n);
    // For a < b <= c there are 5 children, with comp_op nodes at 1 and 3, so a chained comparison
    // is one flat node.
    bool res = check_kind(n, comparison) && is_odd(nch) && validate_expr(CHILD(n, 0));
    for (int j = 1; res && j < nch; j += 2)
        res = validate_comp_op(CHILD(n, j)) && validate_expr(CHILD(n, j + 1));
    return res;
}

bool validate_arith_expr(const OvNode *n);
bool validate_term(const OvNode *n);

// The binary levels nest by precedence: expr holds xor_expr, which holds and_expr, shift_expr,
// arith_expr, term and factor in turn. A lone name still passes through each level as a node with
// a single child, so a new level has to be linked in on both sides.
bool validate_shift_expr(const OvNode *n)
{
    return check_chain(n, shift_expr, validate_arith_expr, LEFTSHIFT, RIGHTSHIFT);
}

bool validate_arith_expr(const OvNode *n)
{
    return check_chain(n, arith_expr, validate_term, PLUS, MINUS);
}

bool validate_and_expr(const OvNode *n)
{
    return check_binary(n, and_expr, validate_shift_expr, AMPER, "&");
}

bool validate_xor_expr(const OvNode *n)
{
    return check_binary(n, xor_expr, validate_and_expr, CIRCUMFLEX, "^");
}

bool validate_expr(const OvNode *n)
{
    return check_binary(n, expr, validate_xor_expr, VBAR, "|");
}

bool validate_term(const OvNode *n)
{
    int nch = NCH(n);
    bool res = check_kind(n, term) && is_odd(nch) && validate_factor(CHILD(n, 0));
    // term has four operator kinds, too many for check_chain, so it has its own loop. An unknown
    // operator fails here without a message.
    for (int pos = 1; res && pos < nch; pos += 2) {
        int t = TYPE(CHILD(n, pos));
        res = (t == STAR || t == SLASH || t == PERCENT || t == DOUBLESLASH) &&
              validate_factor(CHILD(n, pos + 1));
    }
    return res;
}

bool validate_power(const OvNode *n);

bool validate_factor(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, factor))
        return false;
    if (nch == 1)
        return validate_power(CHILD(n, 0));
    // A sign applies to another factor, so signs stack: - ~x is a factor within a factor.
    if (nch == 2) {
        int t = TYPE(CHILD(n, 0));
        return (t == PLUS || t == MINUS || t == TILDE) && validate_factor(CHILD(n, 1));
    }
    return false;
}

bool validate_atom_expr(const OvNode *n);

// atom_expr ['**' factor]
bool validate_power(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, power) || nch == 0)
        return false;
    if (nch != 1 && nch != 3) {
        OvErr_SetString(ParserError, "illegal number of nodes for 'power'");
        return false;
    }
    // The right operand is a factor. That admits 2 ** -1, and since a factor can hold a power
    // again, a ** b ** c groups to the right.
    return validate_atom_expr(CHILD(n, 0)) &&
           (nch == 1 || (v_doublestar(CHILD(n, 1)) && validate_factor(CHILD(n, 2))));
}

bool validate_atom(const OvNode *n);
bool validate_trailer(const OvNode *n);

// [AWAIT] atom trailer*; checking stops at the first child after the atom that is no trailer
bool validate_atom_expr(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, atom_expr) || nch == 0)
        return false;
    int start = 0;
    // AWAIT takes the first place and moves the atom to index 1. The count is checked first, since
    // with AWAIT alone there would be no child there.
    if (TYPE(CHILD(n, 0)) == AWAIT) {
        if (nch == 1) {
            OvErr_SetString(ParserError, "illegal number of nodes for 'atom_expr'");
            return false;
        }
        start = 1;
    }
    if (!validate_atom(CHILD(n, start)))
        return false;
    for (int i = start + 1; i < nch && TYPE(CHILD(n, i)) == trailer; i++)
        if (!validate_trailer(CHILD(n, i)))
            return false;
    return true;
}

bool validate_listmaker(const OvNode *n);
bool validate_testlist_comp(const OvNode *n);
bool validate_dictorsetmaker(const OvNode *n);
bool validate_testlist1(const OvNode *n);

bool validate_atom(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, atom))
        return false;
    if (nch == 0)
        return check_child_count(n, 1, "atom");
    const OvNode *first = CHILD(n, 0);
    // The first token decides the form of the atom and how many children it may have. Forms with
    // brackets have 2 children when empty and 3 with contents.
    switch (TYPE(first)) {
    case NAME:
    case NUMBER:
        return nch == 1;
    case STRING:
        // Adjacent string literals are children of a single atom, so there may be any number of
        // them.
        for (int i = 1; i < nch; i++)
            if (!check_kind(CHILD(n, i), STRING))
                return false;
        return true;
    case LPAR:
        if (nch > 3 || nch < 2)
            return false;
        if (nch == 3) {
            const OvNode *in = CHILD(n, 1);
            // Parentheses hold either a yield expression or the body of a tuple, group or
            // generator expression; the kind of the child decides which validator is asked.
            if (!(TYPE(in) == yield_expr ? validate_yield_expr(in) : validate_testlist_comp(in)))
                return false;
        }
        return v_rparen(CHILD(n, nch - 1));
    case LSQB:
        if (nch != 2 && nch != 3) {
            OvErr_SetString(ParserError, "illegal list display atom");
            return false;
        }
        return (nch == 2 || validate_listmaker(CHILD(n, 1))) &&
               check_terminal(CHILD(n, nch - 1), RSQB, "]");
    case BACKQUOTE:
        // Backquotes cannot be empty, so the count is exactly 3. The closing token has the same
        // kind as the opening one.
        return nch == 3 && validate_testlist1(CHILD(n, 1)) && check_kind(CHILD(n, 2), BACKQUOTE);
    case LBRACE:
        if (nch > 3 || nch < 2)
            return false;
        return (nch == 2 || validate_dictorsetmaker(CHILD(n, 1))) &&
               check_terminal(CHILD(n, nch - 1), RBRACE, "}");
    default:
        return false;
    }
}

// test (list_for | (',' test)* [','])  and  test (comp_for | (',' test)* [','])
bool validate_display(const OvNode *n, int kind, int for_kind, Validator for_validator,
                      const char *name)
{
    int nch = NCH(n);
    if (!check_kind(n, kind))
        return false;
    if (nch == 0) {
        OvErr_Format(ParserError, "missing child nodes of %s", name);
        return false;
    }
    if (!validate_test(CHILD(n, 0)))
        return false;
    // A for clause as the second child makes this a comprehension, which consists of exactly these
    // 2 children. Otherwise the rest is a comma list, and a single child leaves check_test_tail
    // nothing to do.
    if (nch >= 2 && TYPE(CHILD(n, 1)) == for_kind) {
        if (!for_validator(CHILD(n, 1)))
            return false;
        if (nch > 2) {
            OvErr_Format(ParserError, "illegal trailing nodes for %s", name);
            return false;
        }
        return true;
    }
    return check_test_tail(n, 1);
}

bool validate_listmaker(const OvNode *n)
{
    return validate_display(n, listmaker, list_for, validate_list_for, "listmaker");
}

bool validate_testlist_comp(const OvNode *n)
{
    return validate_display(n, testlist_comp, comp_for, validate_comp_for, "testlist_comp");
}

bool validate_subscriptlist(const OvNode *n);

// '(' [arglist] ')' | '[' subscriptlist ']' | '.' NAME
bool validate_trailer(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, trailer))
        return false;
    if (nch != 2 && nch != 3)
        return check_child_count(n, 2, "trailer");
    const OvNode *first = CHILD(n, 0);
    // The opening token fixes the count: a call has 2 children when empty and 3 with arguments, an
    // index has 3, an attribute 2. The general test above has admitted both counts, so the
    // stricter cases check again before they read child 2.
    switch (TYPE(first)) {
    case LPAR:
        return (nch == 2 || validate_arglist(CHILD(n, 1))) && v_rparen(CHILD(n, nch - 1));
    case LSQB:
        return check_child_count(n, 3, "trailer") && validate_subscriptlist(CHILD(n, 1)) &&
               check_terminal(CHILD(n, 2), RSQB, "]");
    case DOT:
        return check_child_count(n, 2, "trailer") && v_dot(first) && v_name(CHILD(n, 1), nullptr);
    default:
        return false;
    }
}

bool validate_subscript(const OvNode *n);

bool validate_subscriptlist(const OvNode *n)
{
    return check_list(n, subscriptlist, validate_subscript, "subscriptlist");
}

// ':' [test]
bool validate_sliceop(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, sliceop))
        return false;
    if (nch != 1 && nch != 2)
        return check_child_count(n, 1, "sliceop");
    // A lone colon is a step without a value, as in a[::].
    return v_colon(CHILD(n, 0)) && (nch == 1 || validate_test(CHILD(n, 1)));
}

// '.' '.' '.' | test | [test] ':' [test] [sliceop]
bool validate_subscript(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, subscript))
        return false;
    if (nch < 1 || nch > 4) {
        OvErr_SetString(ParserError, "invalid number of arguments for subscript node");
        return false;
    }
    // The ellipsis is three separate dot tokens, so a first dot commits the node to exactly 3
    // children.
    if (TYPE(CHILD(n, 0)) == DOT)
        return check_child_count(n, 3, "subscript") && v_dot(CHILD(n, 0)) && v_dot(CHILD(n, 1)) &&
               v_dot(CHILD(n, 2));
    // A single child is either an index or a bare colon, which means the whole range.
    if (nch == 1)
        return TYPE(CHILD(n, 0)) == test ? validate_test(CHILD(n, 0)) : v_colon(CHILD(n, 0));
    int i = 0;
    // Four children fit only the full form a:b:c, that is test, colon, test and sliceop, so the
    // first must be a test. With 2 or 3 children a leading colon means that the lower bound was
    // left out.
    if (nch == 4 || TYPE(CHILD(n, 0)) != COLON) {
        if (!validate_test(CHILD(n, 0)))
            return false;
        i = 1;
    }
    if (!v_colon(CHILD(n, i)))
        return false;
    i++;
    // Upper bound and step are both optional and told apart by kind. For :b the test at 1 moves i
    // to 2; for ::2 child 1 is a sliceop, so this step is passed over and the next one takes it.
    if (i < nch && TYPE(CHILD(n, i)) == test) {
        if (!validate_test(CHILD(n, i)))
            return false;
        i++;
    }
    if (i < nch) {
        if (!validate_sliceop(CHILD(n, i)))
            return false;
        i++;
    }
    // The parts were taken in order, so a child left over means that the node has more than the
    // grammar allows at this place.
    if (i != nch) {
        OvErr_SetString(ParserError, "invalid number of arguments for subscript node");
        return false;
    }
    return true;
}

bool validate_exprlist(const OvNode *n) { return check_list(n, exprlist, validate_expr, "exprlist"); }
bool validate_testlist(const OvNode *n) { return check_list(n, testlist, validate_test, "testlist"); }
bool validate_testlist1(const OvNode *n)
{
    return check_list(n, testlist1, validate_test, "testlist1");
}

bool validate_dictorsetmaker(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, dictorsetmaker))
        return false;
    if (nch == 0) {
        OvErr_SetString(ParserError, "illegal number of nodes for dictorsetmaker");
        return false;
    }
    if (!validate_test(CHILD(n, 0)))
        return false;
    // The second child decides between the set and dictionary forms. One child or a comma after
    // the first makes this a set, and the tail check covers both cases.
    if (nch == 1 || TYPE(CHILD(n, 1)) == COMMA) {
        return check_test_tail(n, 1);  // a set display
    }
    if (TYPE(CHILD(n, 1)) == comp_for) {
        if (!validate_comp_for(CHILD(n, 1)))
            return false;
        if (nch > 2) {
            OvErr_SetString(ParserError, "illegal trailing nodes for dictorsetmaker");
            return false;
        }
        return true;
    }
    // A dictionary comprehension has exactly four children: key, colon, value and for clause. The
    // count is tested before child 3 is read, since a dictionary with one entry has only 3.
    if (nch >= 4 && TYPE(CHILD(n, 3)) == comp_for) {
        if (!v_colon(CHILD(n, 1)) || !validate_test(CHILD(n, 2)) ||
            !validate_comp_for(CHILD(n, 3)))
            return false;
        if (nch > 4) {
            OvErr_SetString(ParserError, "illegal trailing nodes for dictorsetmaker");
            return false;
        }
        return true;
    }
    if (nch < 3) {
        OvErr_SetString(ParserError, "illegal number of nodes for dictorsetmaker");
        return false;
    }
    if (!v_colon(CHILD(n, 1)) || !validate_test(CHILD(n, 2)))
        return false;
    int i = 3;
    // The first entry took 3 children, and each further one takes 4: comma, key, colon, value. For
    // {a: 1, b: 2,} there are 8, so i goes from 3 to 7 and one child is left, which must be the
    // trailing comma. Two or three left over are an incomplete entry and fail below.
    while (nch - i >= 4) {
        if (!v_comma(CHILD(n, i)) || !validate_test(CHILD(n, i + 1)) ||
            !v_colon(CHILD(n, i + 2)) || !validate_test(CHILD(n, i + 3)))
            return false;
        i += 4;
    }
    if (nch - i == 1) {
        if (!v_comma(CHILD(n, i)))
            return false;
        i++;
    }
    if (i != nch) {
        OvErr_SetString(ParserError, "illegal trailing nodes for dictorsetmaker");
        return false;
    }
    return true;
}

// test [comp_for] | test '=' test
bool validate_argument(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, argument) || nch < 1 || nch > 3 || !validate_test(CHILD(n, 0)))
        return false;
    // Two children are a generator expression without parentheses of its own; three are a keyword
    // argument, whose name is checked as a test like other expressions.
    if (nch == 2)
        return validate_comp_for(CHILD(n, 1));
    if (nch == 3)
        return v_equal(CHILD(n, 1)) && validate_test(CHILD(n, 2));
    return true;
}

bool validate_arglist(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, arglist))
        return false;
    if (nch == 0)
        return check_child_count(n, 1, "arglist");
    // A generator expression may go without parentheses only when it is the sole argument, so with
    // 2 or more children the list is searched for one before the normal checks.
    if (nch >= 2) {
        for (int i = 0; i < nch; i++) {
            const OvNode *ch = CHILD(n, i);
            if (TYPE(ch) == argument && NCH(ch) == 2 && TYPE(CHILD(ch, 1)) == comp_for) {
                OvErr_SetString(ParserError, "need '(', ')' for generator expression");
                return false;
            }
        }
    }
    int i = 0;
    // Takes pairs of argument and comma while they fit. A failure is expected at a starred part,
    // so its exception is cleared and the code below judges the child at i afresh. For a, *b, **c
    // there are 7 children: i stops at 2 with 5 left, and child 5 is the double star.
    while (i + 1 < nch) {
        if (!validate_argument(CHILD(n, i)) || !v_comma(CHILD(n, i + 1))) {
            OvErr_Clear();
            break;
        }
        i += 2;
    }
    int left = nch - i;
    // The pairs used up the whole list, which means that it ended in a comma.
    if (left == 0)
        return true;
    const OvNode *ch = CHILD(n, i);
    // With one child left this is the last argument and gets its full check, including a message.
    // With more left, the loop stopped at a pair that failed, and since that exception was cleared
    // the general message takes its place.
    if (TYPE(ch) == argument) {
        if (left == 1)
            return validate_argument(ch);
        OvErr_SetString(ParserError, "illegal arglist specification (extra stuff on end)");
        return false;
    }
    if (TYPE(ch) == STAR) {
        // The forms match those of parameter lists: 2 children for *b alone and 5 for *b, **c,
        // counted from the star.
        if (left == 2)
            return v_star(ch) && validate_test(CHILD(n, i + 1));
        if (left == 5 && TYPE(CHILD(n, i + 3)) == DOUBLESTAR)
            return v_star(ch) && validate_test(CHILD(n, i + 1)) && v_comma(CHILD(n, i + 2)) &&
                   v_doublestar(CHILD(n, i + 3)) && validate_test(CHILD(n, i + 4));
        OvErr_SetString(ParserError, "illegal use of '*' in arglist");
        return false;
    }
    if (TYPE(ch) == DOUBLESTAR) {
        if (left == 2)
            return v_doublestar(ch) && validate_test(CHILD(n, i + 1));
        OvErr_SetString(ParserError, "illegal use of '**' in arglist");
        return false;
    }
    OvErr_SetString(ParserError, "illegal arglist specification");
    return false;
}

// list_iter, comp_iter: a for clause, else an if clause
bool validate_iter(const OvNode *n, int kind, int for_kind, Validator for_v, Validator if_v,
                   const char *name)
{
    if (!check_kind(n, kind) || !check_child_count(n, 1, name))
        return false;
    const OvNode *ch = CHILD(n, 0);
    // A child that is no for clause is handed to the if validator, whose kind check raises when it
    // is neither.
    return TYPE(ch) == for_kind ? for_v(ch) : if_v(ch);
}

// 'for' exprlist 'in' source [iter]
bool validate_for_clause(const OvNode *n, int kind, Validator source, Validator iter,
                         const char *name)
{
    int nch = NCH(n);
    if (!check_kind(n, kind))
        return false;
    if (nch != 4 && nch != 5)
        return check_child_count(n, 4, name);
    // 4 children are one loop without a continuation; a fifth is the next for or if clause. source
    // is a parameter because list comprehensions iterate over a testlist_safe and the others over
    // an or_test.
    return v_name(CHILD(n, 0), "for") && validate_exprlist(CHILD(n, 1)) &&
           v_name(CHILD(n, 2), "in") && source(CHILD(n, 3)) && (nch == 4 || iter(CHILD(n, 4)));
}

// 'if' old_test [iter]
bool validate_if_clause(const OvNode *n, int kind, Validator iter, const char *name)
{
    int nch = NCH(n);
    if (!check_kind(n, kind))
        return false;
    if (nch != 2 && nch != 3)
        return check_child_count(n, 2, name);
    // The condition is an old_test, so a further if after it starts a new clause and is not read
    // as a conditional expression.
    return v_name(CHILD(n, 0), "if") && validate_old_test(CHILD(n, 1)) &&
           (nch == 2 || iter(CHILD(n, 2)));
}

// List comprehensions and the other comprehensions have separate node kinds of the same shape.
// These small functions bind the shared checks to one family; the for, if and iter validators of a
// family call one another for nested clauses.
bool validate_list_if(const OvNode *n)
{
    return validate_if_clause(n, list_if, validate_list_iter, "list_if");
}

bool validate_comp_if(const OvNode *n)
{
    return validate_if_clause(n, comp_if, validate_comp_iter, "comp_if");
}

bool validate_list_for(const OvNode *n)
{
    return validate_for_clause(n, list_for, validate_testlist_safe, validate_list_iter,
                               "list_for");
}

bool validate_comp_for(const OvNode *n)
{
    return validate_for_clause(n, comp_for, validate_or_test, validate_comp_iter, "comp_for");
}

bool validate_list_iter(const OvNode *n)
{
    return validate_iter(n, list_iter, list_for, validate_list_for, validate_list_if,
                         "list_iter");
}

bool validate_comp_iter(const OvNode *n)
{
    return validate_iter(n, comp_iter, comp_for, validate_comp_for, validate_comp_if,
                         "comp_iter");
}

// 'yield' [yield_arg]
bool validate_yield_arg(const OvNode *n)
{
    int nch = NCH(n);
    if (!check_kind(n, yield_arg))
        return false;
    // One child is a list of values, two are from and a single expression.
    if (nch == 1)
        return validate_testlist(CHILD(n, 0));
    if (nch == 2)
        return v_name(CHILD(n, 0), "from") && validate_test(CHILD(n, 1));
    return false;
}

bool validate_yield_expr(const OvNode *n)
{
    int nch = NCH(n);
    return check_kind(n, yield_expr) && (nch == 1 || nch == 2) && v_name(CHILD(n, 0), "yield") &&
           (nch == 1 || validate_yield_arg(CHILD(n, 1)));
}

// ---- the statement dispatcher ----

bool validate_flow_stmt(const OvNode *n)
{
    // The kind of the node is not checked again, since the dispatcher calls this only for a
    // flow_stmt.
    if (!check_child_count(n, 1, "flow_stmt"))
        return false;
    switch (TYPE(CHILD(n, 0))) {
    case break_stmt:
    case continue_stmt:
    case return_stmt:
    case yield_stmt:
    case raise_stmt:
        return check_statement_node(CHILD(n, 0));
    default:
        OvErr_SetString(ParserError, "illegal flow_stmt type");
        return false;
    }
}

bool check_statement_node(const OvNode *n)
{
    // A null node counts as valid, so the switch may read the kind without a further test.
    if (n == nullptr)
        return true;
    // Maps a node kind to its validator. Callers that allow only some kinds narrow them down
    // first, because this accepts whatever is listed, statement or expression. A new statement
    // kind needs a case here and a place in the caller's own list.
    switch (TYPE(n)) {
    case decorated: return validate_decorated(n);
    case async_funcdef: return validate_async_funcdef(n);
    case funcdef: return validate_funcdef(n);
    case stmt: return validate_stmt(n);
    case simple_stmt: return validate_simple_stmt(n);
    case small_stmt: return validate_small_stmt(n);
    case expr_stmt: return validate_expr_stmt(n);
    case print_stmt: return validate_print_stmt(n);
    case del_stmt: return validate_del_stmt(n);
    case pass_stmt: return validate_keyword_stmt(n, pass_stmt, "pass");
    case flow_stmt: return validate_flow_stmt(n);
    case break_stmt: return validate_keyword_stmt(n, break_stmt, "break");
    case continue_stmt: return validate_keyword_stmt(n, continue_stmt, "continue");
    case return_stmt: return validate_return_stmt(n);
    case yield_stmt: return validate_yield_stmt(n);
    case raise_stmt: return validate_raise_stmt(n);
    case import_stmt: return validate_import_stmt(n);
    case import_name: return validate_import_name(n);
    case import_from: return validate_import_from(n);
    case global_stmt:
        return validate_name_list_stmt(n, global_stmt, NAME, "global", "illegal global statement");
    case nonlocal_stmt:
        return validate_name_list_stmt(n, nonlocal_stmt, NONLOCAL, nullptr,
                                       "illegal nonlocal statement");
    case exec_stmt: return validate_exec_stmt(n);
    case assert_stmt: return validate_assert_stmt(n);
    case compound_stmt: return validate_compound_stmt(n);
    case async_stmt: return validate_async_stmt(n);
    case if_stmt: return validate_if_stmt(n);
    case while_stmt: return validate_while_stmt(n);
    case for_stmt: return validate_for_stmt(n);
    case try_stmt: return validate_try_stmt(n);
    case with_stmt: return validate_with_stmt(n);
    case suite: return validate_suite(n);
    case test: return validate_test(n);
    case and_test: return validate_and_test(n);
    case not_test: return validate_not_test(n);
    case comparison: return validate_comparison(n);
    case comp_op: return validate_comp_op(n);
    case expr: return validate_expr(n);
    case xor_expr: return validate_xor_expr(n);
    case and_expr: return validate_and_expr(n);
    case shift_expr: return validate_shift_expr(n);
    case arith_expr: return validate_arith_expr(n);
    case term: return validate_term(n);
    case factor: return validate_factor(n);
    case power: return validate_power(n);
    case atom: return validate_atom(n);
    case exprlist: return validate_exprlist(n);
    case testlist: return validate_testlist(n);
    case classdef: return validate_classdef(n);
    case testlist1: return validate_testlist1(n);
    case yield_expr: return validate_yield_expr(n);
    default:
        OvErr_SetString(ParserError, "unrecognized node type");
        return false;
    }
}

// ---- sequence to tree ----

bool is_int_object(OvObject *o) { return OvInt_Check(o); }

// Raises ParserError whose value is (object, message).
void error_with_object(OvObject *o, const char *message)
{
    // If the pair cannot be built, the exception from that failure is left pending instead, so the
    // caller can return an error in both cases.
    OvObject *v = Ov_BuildValue("(Os)", o, message);
    if (v != nullptr) {
        OvErr_SetObject(ParserError, v);
        Ov_DECREF(v);
    }
}

// Copies a token's text into memory the tree owns.
char *copy_text(OvObject *s)
{
    Ov_ssize_t len = OvString_GET_SIZE(s);
    // One byte more than the length, so that the terminating zero is copied too; the comparisons
    // read node text as a C string. The memory comes from OvObject_Malloc, and the failure path in
    // build_children gives it back with OvObject_Free.
    char *copy = (char *)OvObject_Malloc((size_t)len + 1);
    if (copy == nullptr) {
        OvErr_NoMemory();
        return nullptr;
    }
    std::memcpy(copy, OvString_AS_STRING(s), (size_t)len + 1);
    return copy;
}

// Appends the children described by items 1.. of `seq` to `root`, recursively.
bool build_children(OvNode *root, OvObject *seq, int *line, int depth)
{
    // The depth starts at 1 for the children of the root and grows by 1 with each recursive call.
    // The check comes before anything is read, so a sequence that contains itself ends here with
    // an exception instead of using up the stack.
    if (depth > MAX_TREE_DEPTH) {
        OvErr_SetString(OvExc_RuntimeError, "syntax tree nested too deeply");
        return false;
    }
    Ov_ssize_t len = OvSequence_Size(seq);
    if (len < 0)
        return false;
    // Item 0 is the kind of the node, which the caller has already used, so the children start at
    // 1.
    for (Ov_ssize_t i = 1; i < len; i++) {
        OvObject *elem = OvSequence_GetItem(seq, i);
        if (elem == nullptr)
            return false;
        OvObject *head = nullptr;
        // A string is a sequence too, but its first item is a string and not an integer, so it
        // fails the second test. An empty item has no head; the error from that is cleared, so
        // that both cases end in the same message.
        bool ok = OvSequence_Check(elem) != 0;
        if (ok) {
            head = OvSequence_GetItem(elem, 0);
            if (head == nullptr)
                OvErr_Clear();
            ok = head != nullptr && is_int_object(head);
        }
        if (!ok) {
            Ov_XDECREF(head);
            error_with_object(elem, "Illegal node construct.");
            Ov_DECREF(elem);
            return false;
        }
        Ov_long kind = OvInt_AS_LONG(head);
        Ov_DECREF(head);
        if (kind < SHRT_MIN || kind > SHRT_MAX) {
            // a node records its kind in 16 bits
            error_with_object(elem, "Illegal node construct.");
            Ov_DECREF(elem);
            return false;
        }
        char *text = nullptr;
        // Kinds below NT_OFFSET are tokens and carry a text; the others have children, and text
        // stays null for them.
        if (kind < NT_OFFSET) {
            Ov_ssize_t elen = OvSequence_Size(elem);
            if (elen < 0) {
                Ov_DECREF(elem);
                return false;
            }
            // A token may have a text and a line number but no column. Sequences made with the
            // line option alone, the kind that parser_pickler produces, can therefore be read
            // back.
            if (elen != 2 && elen != 3) {
                OvErr_SetString(ParserError, "terminal nodes must have 2 or 3 entries");
                Ov_DECREF(elem);
                return false;
            }
            OvObject *s = OvSequence_GetItem(elem, 1);
            if (s == nullptr) {
                Ov_DECREF(elem);
                return false;
            }
            if (!OvString_Check(s)) {
                OvErr_Format(ParserError, "second item in terminal node must be a string, found %s",
                             Ov_TYPE(s)->tp_name);
                Ov_DECREF(s);
                Ov_DECREF(elem);
                return false;
            }
            // An explicit line number replaces the running one and also holds for the tokens that
            // follow without a number of their own.
            if (elen == 3) {
                OvObject *o = OvSequence_GetItem(elem, 2);
                if (o == nullptr) {
                    Ov_DECREF(s);
                    Ov_DECREF(elem);
                    return false;
                }
                if (!OvInt_Check(o)) {
                    OvErr_Format(ParserError,
                                 "third item in terminal node must be an integer, found %s",
                                 Ov_TYPE(o)->tp_name);
                    Ov_DECREF(o);
                    Ov_DECREF(s);
                    Ov_DECREF(elem);
                    return false;
                }
                *line = (int)OvInt_AS_LONG(o);
                Ov_DECREF(o);
            }
            // The copy belongs to the node once OvNode_AddChild has succeeded; until then it has
            // to be freed here.
            text = copy_text(s);
            Ov_DECREF(s);
            if (text == nullptr) {
                Ov_DECREF(elem);
                return false;
            }
        }
        // The column is stored as 0, since the sequence form has no place for it.
        int status = OvNode_AddChild(root, (int)kind, text, *line, 0);
        if (status != 0) {
            OvObject_Free(text);
            if (status == PARSE_TOO_LONG)
                OvErr_SetString(OvExc_ValueError, "unsupported number of child nodes");
            else
                OvErr_NoMemory();
            Ov_DECREF(elem);
            return false;
        }
        if (kind >= NT_OFFSET) {
            // The new child is the last one only after the add, so its address is taken here. The
            // recursive call appends to the child's own list and leaves that of root alone.
            OvNode *child = &root->children[root->nchildren - 1];
            // A failure leaves the nodes added so far in place. build_tree frees the whole tree
            // from its root, so nothing is taken apart here.
            if (!build_children(child, elem, line, depth + 1)) {
                Ov_DECREF(elem);
                return false;
            }
        }
        Ov_DECREF(elem);
        if (kind == NEWLINE)
            ++*line;
    }
    return true;
}

OvNode *build_tree(OvObject *seq)
{
    OvObject *head = OvSequence_GetItem(seq, 0);
    // Stays -1 when the sequence has no item 0, so the test below can treat a missing head, a head
    // that is no integer and a token kind alike.
    Ov_long kind = -1;
    if (head != nullptr) {
        kind = OvInt_AsLong(head);
        Ov_DECREF(head);
    }
    // The exceptions of the different causes are dropped in favour of one message that carries the
    // offending sequence. After the release above, head is only compared with null and not used as
    // an object.
    if (head == nullptr || (kind == -1 && OvErr_Occurred()) || kind < NT_OFFSET) {
        OvErr_Clear();
        error_with_object(seq, "Illegal syntax-tree; cannot start with terminal symbol.");
        return nullptr;
    }
    if (kind > SHRT_MAX) {
        OvErr_SetString(ParserError, "parse tree does not use a valid start symbol");
        return nullptr;
    }
    OvObject *encoding = nullptr;
    // Takes a reference of its own, so that the paths below can release seq in one way, whether it
    // is still the argument or the shortened copy.
    Ov_INCREF(seq);
    if (kind == encoding_decl) {
        // An encoding_decl is written as (kind, tree, encoding), the form that node_to_sequence
        // produces.
        encoding = OvSequence_GetItem(seq, 2);
        if (encoding == nullptr) {
            OvErr_Clear();
            OvErr_SetString(ParserError, "missed encoding");
            Ov_DECREF(seq);
            return nullptr;
        }
        if (!OvString_Check(encoding)) {
            OvErr_Format(ParserError, "encoding must be a string, found %.200s",
                         Ov_TYPE(encoding)->tp_name);
            Ov_DECREF(encoding);
            Ov_DECREF(seq);
            return nullptr;
        }
        // Cuts off the encoding string, which build_children would otherwise refuse as a child
        // that is no node. (kind, tree, encoding) becomes (kind, tree).
        OvObject *head_only = OvSequence_GetSlice(seq, 0, 2);
        Ov_DECREF(seq);
        if (head_only == nullptr) {
            Ov_DECREF(encoding);
            return nullptr;
        }
        seq = head_only;
    }
    OvNode *root = OvNode_New((int)kind);
    if (root == nullptr) {
        OvErr_NoMemory();
        Ov_XDECREF(encoding);
        Ov_DECREF(seq);
        return nullptr;
    }
    // One running line number for the whole tree, passed by address so that it carries on from one
    // branch to the next.
    int line = 0;
    bool ok = build_children(root, seq, &line, 1);
    Ov_DECREF(seq);
    // The encoding is kept as the text of the root, which is where node_to_sequence looks for it.
    if (ok && encoding != nullptr) {
        root->str = copy_text(encoding);
        ok = root->str != nullptr;
    }
    Ov_XDECREF(encoding);
    if (!ok) {
        // Also frees the children that were added before the failure.
        OvNode_Free(root);
        return nullptr;
    }
    return root;
}

OvObject *sequence_to_st(OvObject *args, OvObject *kw)
{
    char *keywords[] = {kw_sequence, nullptr};
    OvObject *seq = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "O:sequence2st", keywords, &seq))
        return nullptr;
    if (!OvSequence_Check(seq)) {
        OvErr_SetString(OvExc_ValueError, "sequence2st() requires a single sequence argument");
        return nullptr;
    }
    OvNode *tree = build_tree(seq);
    // build_tree has left an exception pending on each of its failures, so null can be passed on
    // as it is.
    if (tree == nullptr)
        return nullptr;
    int kind = 0;
    bool ok = false;
    // Only these three kinds may be the root. An encoding_decl wraps a file_input and therefore
    // counts as a suite.
    switch (tree->type) {
    case eval_input:
        ok = validate_expr_tree(tree);
        kind = ST_KIND_EXPR;
        break;
    case file_input:
        ok = validate_file_input(tree);
        kind = ST_KIND_SUITE;
        break;
    case encoding_decl:
        ok = validate_encoding_decl(tree);
        kind = ST_KIND_SUITE;
        break;
    default:
        OvErr_SetString(ParserError, "parse tree does not use a valid start symbol");
        break;
    }
    // The tree is still owned here until OvParserST_New is called, so a refused one must be freed.
    // The entry validators have made sure that an exception is pending.
    if (!ok) {
        OvNode_Free(tree);
        return nullptr;
    }
    // Ownership of the tree passes on with this call, also when it fails, so there is no
    // OvNode_Free after it.
    OvObject *st = OvParserST_New(tree, kind);
    if (st == nullptr && !OvErr_Occurred())
        OvErr_SetString(ParserError, "unspecified ST error occurred");
    return st;
}

OvObject *parser_sequence2st(OvObject *, OvObject *args, OvObject *kw)
{
    return sequence_to_st(args, kw);
}

OvObject *parser_tuple2ast(OvObject *, OvObject *args, OvObject *kw)
{
    if (!warn_removed("tuple2ast is removed in 3.x; use tuple2st"))
        return nullptr;
    return sequence_to_st(args, kw);
}

// ---- pickling ----

OvObject *parser_pickler(OvObject *, OvObject *args)
{
    OvObject *st = nullptr;
    if (!OvArg_ParseTuple(args, "O!:_pickler", &OvParserST_Type, &st))
        return nullptr;
    // The constructor is looked up late in initparser and may be missing, in which case there is
    // nothing to put into the result.
    if (pickle_constructor == nullptr) {
        OvErr_SetString(OvExc_SystemError, "parser module not initialised");
        return nullptr;
    }
    // Line numbers are included, so that they survive the round trip; columns are left out, since
    // build_children takes at most three items for a token.
    OvObject *tuple = st_to_sequence((OvParserSTObject *)st, Ov_True, nullptr, false);
    if (tuple == nullptr)
        return nullptr;
    // Gives the pair of a callable and its argument tuple that the pickling protocol expects:
    // unpickling calls sequence2st with the one tuple. The result holds its own references, so the
    // local one is dropped.
    OvObject *result = Ov_BuildValue("O(O)", pickle_constructor, tuple);
    Ov_DECREF(tuple);
    return result;
}

// ---- tables ----

#define KW_FUNC(f) (OvCFunction)(void (*)(void))(f)

// KW_FUNC casts functions with a third parameter to the two-parameter type of the table, and
// METH_KEYWORDS makes the interpreter pass the keywords as that third argument. Flag and signature
// must agree, because the cast removes the compiler's check. st_sizeof has the plain signature and
// needs no cast.
OvMethodDef st_methods[] = {
    {"compile", KW_FUNC(st_compile), METH_VARARGS | METH_KEYWORDS,
     "Compile this ST object into a code object."},
    {"isexpr", KW_FUNC(st_isexpr), METH_VARARGS | METH_KEYWORDS,
     "Determines if this ST object was created from an expression."},
    {"issuite", KW_FUNC(st_issuite), METH_VARARGS | METH_KEYWORDS,
     "Determines if this ST object was created from a suite."},
    {"tolist", KW_FUNC(st_tolist), METH_VARARGS | METH_KEYWORDS,
     "Creates a list-tree representation of this ST."},
    {"totuple", KW_FUNC(st_totuple), METH_VARARGS | METH_KEYWORDS,
     "Creates a tuple-tree representation of this ST."},
    {"__sizeof__", st_sizeof, METH_NOARGS, "Returns size in memory, in bytes."},
    {nullptr, nullptr, 0, nullptr},
};

OvMethodChain st_method_chain = {st_methods, nullptr};

// Attributes of an st object are its methods and nothing else: the name is looked up in the chain
// and bound to self.
OvObject *st_getattr(OvObject *self, char *name)
{
    return Ov_FindMethodInChain(&st_method_chain, self, name);
}

// ob_type is null here and set by initparser before the module is created. Attributes go through
// tp_getattr and comparisons through tp_compare, which works on the trees and not on object
// identity.
OvTypeObject OvParserST_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "parser.st",
    .tp_basicsize = (Ov_ssize_t)sizeof(OvParserSTObject),
    .tp_itemsize = 0,
    .tp_dealloc = st_dealloc,
    .tp_getattr = st_getattr,
    .tp_compare = st_compare,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Intermediate representation of a Orvane parse tree.",
};

constexpr const char tree_doc[] = "Creates an ST object from a tree representation.";

// Some functions appear under two names: sequence2ast shares its function with tuple2ast, and
// tuple2st with sequence2st. The two names ending in ast issue the porting warning. The null row
// has to stay last, as the table has no length.
OvMethodDef parser_functions[] = {
    {"ast2tuple", KW_FUNC(parser_ast2tuple), METH_VARARGS | METH_KEYWORDS,
     "Creates a tuple-tree representation of an ST."},
    {"ast2list", KW_FUNC(parser_ast2list), METH_VARARGS | METH_KEYWORDS,
     "Creates a list-tree representation of an ST."},
    {"compileast", KW_FUNC(parser_compileast), METH_VARARGS | METH_KEYWORDS,
     "Compiles an ST object into a code object."},
    {"compilest", KW_FUNC(parser_compilest), METH_VARARGS | METH_KEYWORDS,
     "Compiles an ST object into a code object."},
    {"expr", KW_FUNC(parser_expr), METH_VARARGS | METH_KEYWORDS,
     "Creates an ST object from an expression."},
    {"isexpr", KW_FUNC(parser_isexpr), METH_VARARGS | METH_KEYWORDS,
     "Determines if an ST object was created from an expression."},
    {"issuite", KW_FUNC(parser_issuite), METH_VARARGS | METH_KEYWORDS,
     "Determines if an ST object was created from a suite."},
    {"suite", KW_FUNC(parser_suite), METH_VARARGS | METH_KEYWORDS,
     "Creates an ST object from a suite."},
    {"sequence2ast", KW_FUNC(parser_tuple2ast), METH_VARARGS | METH_KEYWORDS, tree_doc},
    {"sequence2st", KW_FUNC(parser_sequence2st), METH_VARARGS | METH_KEYWORDS, tree_doc},
    {"st2tuple", KW_FUNC(parser_st2tuple), METH_VARARGS | METH_KEYWORDS,
     "Creates a tuple-tree representation of an ST."},
    {"st2list", KW_FUNC(parser_st2list), METH_VARARGS | METH_KEYWORDS,
     "Creates a list-tree representation of an ST."},
    {"tuple2ast", KW_FUNC(parser_tuple2ast), METH_VARARGS | METH_KEYWORDS, tree_doc},
    {"tuple2st", KW_FUNC(parser_sequence2st), METH_VARARGS | METH_KEYWORDS, tree_doc},
    {"_pickler", parser_pickler, METH_VARARGS,
     "Returns the pickle magic to allow ST objects to be pickled."},
    {nullptr, nullptr, 0, nullptr},
};

// Tells copy_reg how to pickle st objects; any failure leaves the module without it.
void register_pickler(OvObject *module)
{
    // A failed import is not treated as an error: the exception is cleared, and the module works
    // without pickling support.
    OvObject *copyreg = OvImport_ImportModuleNoBlock("copy_reg");
    if (copyreg == nullptr) {
        OvErr_Clear();
        return;
    }
    // Both lookups are made before either is tested, and either may leave an exception; the clear
    // at the end covers these as well as a failed registration.
    OvObject *func = OvObject_GetAttrString(copyreg, "pickle");
    OvObject *pickler = OvObject_GetAttrString(module, "_pickler");
    if (func != nullptr && pickler != nullptr && pickle_constructor != nullptr) {
        // Registers the type with its reducing function and its constructor; the closing null ends
        // the argument list. The result is of no interest and may be null.
        OvObject *r = OvObject_CallFunctionObjArgs(func, (OvObject *)&OvParserST_Type, pickler,
                                                   pickle_constructor, nullptr);
        Ov_XDECREF(r);
    }
    Ov_XDECREF(func);
    Ov_XDECREF(pickler);
    Ov_DECREF(copyreg);
    OvErr_Clear();
}

}  // namespace

extern "C" void initparser(void)
{
    // Completes the static type object, which the code after this exposes and registers.
    Ov_TYPE(&OvParserST_Type) = &OvType_Type;
    OvObject *m = Ov_InitModule4_64("parser", parser_functions, nullptr, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // The class is created once and kept when the function runs again, so that code holding the
    // earlier class still catches what the validators raise.
    if (ParserError == nullptr) {
        ParserError = OvErr_NewException("parser.ParserError", nullptr, nullptr);
        if (ParserError == nullptr)
            return;
    }
    // One reference goes to the module, the other stays with the static pointer that the
    // validators use.
    Ov_INCREF(ParserError);
    if (OvModule_AddObject(m, "ParserError", ParserError) < 0)
        return;
    Ov_INCREF(&OvParserST_Type);
    // One type under two names, with a reference added for each entry.
    OvModule_AddObject(m, "ASTType", (OvObject *)&OvParserST_Type);
    Ov_INCREF(&OvParserST_Type);
    OvModule_AddObject(m, "STType", (OvObject *)&OvParserST_Type);
    OvModule_AddStringConstant(m, "__copyright__",
                               "Copyright the Halvet developers. All rights reserved.");
    OvModule_AddStringConstant(m, "__doc__", "This is an interface to Orvane's internal parser.");
    OvModule_AddStringConstant(m, "__version__", "0.5");
    // The function object is taken from the finished module, so that the pickler hands out the
    // same callable that the module exposes. If the lookup fails, the old value stays and the
    // import goes on.
    OvObject *constructor = OvObject_GetAttrString(m, "sequence2st");
    if (constructor == nullptr) {
        OvErr_Clear();
    } else {
        // Drops the constructor left from an earlier run of this function before the new reference
        // takes its place.
        Ov_XDECREF(pickle_constructor);
        pickle_constructor = constructor;
    }
    // Has to come last: it needs pickle_constructor set and the _pickler entry present in the
    // module.
    register_pickler(m);
}
