// Running code: strings, files and the interactive loop in __main__, compiling strings,
// parse failures turned into SyntaxError and its relatives, and the report of an exception
// that nobody caught (including the process exit of an uncaught SystemExit).
#include "internal/core.h"
#include "internal/astobjects.h"
#include "internal/exceptions.h"
#include "internal/lifecycle.h"
#include "internal/ovrun.h"

#include <cstring>
#include <unistd.h>

// Takes source text or compiled files through to a result: text is parsed to a tree, the tree
// becomes an AST in an arena, and the AST is compiled to a code object that is evaluated. Failure
// travels up as a null result with an exception set, until the functions that return an int print
// it through OvErr_PrintEx. Future flags met while parsing are written into the caller's flags
// record, which lets one interactive statement affect the next. An uncaught SystemExit that
// reaches OvErr_PrintEx leaves through Ov_Exit, unless Ov_InspectFlag is set. Many of the public
// functions are short fronts that fill in default arguments.
OV_SOURCE_FILE("Orvane\\ovrun");

using ovast::mod_ty;

namespace {

// Parser flags from compiler flags.
int parser_flags(const OvCompilerFlags *flags)
{
    if (flags == nullptr)
        return 0;
    int r = 0;
    if (flags->cf_flags & OvCF_NO_IMPLIED_DEDENT)
        r |= OvPARSE_NO_IMPLIED_DEDENT;
    // These futures change how the text itself is read, so a caller that already has them in
    // force, such as the interactive loop, must hand them over before parsing. Compiling with them
    // afterwards would be too late.
    if (flags->cf_flags & CO_FUTURE_PRINT_FUNCTION)
        r |= OvPARSE_PRINT_IS_FUNCTION;
    if (flags->cf_flags & CO_FUTURE_UNICODE_LITERALS)
        r |= OvPARSE_UNICODE_LITERALS;
    return r;
}

// Flushes a pending soft space of sys.stdout, clearing a failure.
void flush_line()
{
    if (Ov_FlushLine() != 0)
        OvErr_Clear();
}

// The line of source that a syntax error points into, with a caret under the offset
// (1-based; -1 for none).
void print_error_text(OvObject *f, int offset, const char *text)
{
    if (offset >= 0) {
        size_t len = strlen(text);
        // An offset on the final newline moves back to the last visible character. For "x = (\n"
        // an offset of 6 becomes 5; left at 6, the loop below would step past the only line and
        // print an empty one.
        if (offset > 0 && (size_t)offset == len && text[len - 1] == '\n')
            offset--;
        for (;;) {
            const char *nl = strchr(text, '\n');
            // Skips whole lines until the offset falls in the current one. For "ab\ncdef" and
            // offset 5, the first line takes 3 away, leaving offset 2 in "cdef", with the caret
            // under the d.
            if (nl == nullptr || nl - text >= offset)
                break;
            offset -= (int)(nl + 1 - text);
            text = nl + 1;
        }
        // Indentation is dropped from the text and the offset alike, so the caret stays under its
        // character: in "  foo bar" an offset of 7 becomes 5, still the b.
        while (*text == ' ' || *text == '\t') {
            text++;
            offset--;
        }
    }
    OvFile_WriteString("    ", f);
    OvFile_WriteString(text, f);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n')
        OvFile_WriteString("\n", f);
    if (offset == -1)
        return;
    OvFile_WriteString("    ", f);
    // Writes offset - 1 spaces, so an offset of 5 gives four and then the caret. An offset of 0 or
    // 1 puts it in the first column.
    for (offset--; offset > 0; offset--)
        OvFile_WriteString(" ", f);
    OvFile_WriteString("^\n", f);
}

// The details of a syntax error: a (message, (filename, lineno, offset, text)) tuple or the
// instance's attributes. The objects behind the texts are kept in `keep` (released by the
// caller). False with an exception set when a piece cannot be had.
struct SyntaxDetails {
    OvObject *message = nullptr;  // new reference
    const char *filename = nullptr;
    int lineno = 0;
    int offset = -1;
    const char *text = nullptr;
    // The filename and text pointers look into these objects, so they must live as long as the
    // pointers are used.
    OvObject *keep[3] = {nullptr, nullptr, nullptr};
    // Runs for a partly filled record too, which is why parse_syntax_error can return at any step
    // without releasing anything stored here.
    ~SyntaxDetails()
    {
        Ov_XDECREF(message);
        for (OvObject *o : keep)
            Ov_XDECREF(o);
    }
};

bool parse_syntax_error(OvObject *value, SyntaxDetails *d)
{
    if (OvTuple_Check(value)) {
        OvObject *message;
        // This is the shape that _OvParser_ErrorToException builds, met when the exception has not
        // been turned into an instance. The message comes out borrowed and the strings point into
        // the tuple, so both get a reference below.
        if (!OvArg_ParseTuple(value, "O(ziiz)", &message, &d->filename, &d->lineno, &d->offset,
                              &d->text))
            return false;
        Ov_INCREF(message);
        d->message = message;
        Ov_INCREF(value);
        d->keep[0] = value;
        return true;
    }
    d->message = OvObject_GetAttrString(value, "msg");
    if (d->message == nullptr)
        return false;
    OvObject *v = OvObject_GetAttrString(value, "filename");
    if (v == nullptr)
        return false;
    // Stored before the conversion, so that the destructor releases it when the conversion fails.
    d->keep[0] = v;
    if (v != Ov_None && (d->filename = OvString_AsString(v)) == nullptr)
        return false;
    v = OvObject_GetAttrString(value, "lineno");
    if (v == nullptr)
        return false;
    Ov_long lineno = OvInt_AsLong(v);
    Ov_DECREF(v);
    // A result of -1 can be a real value, so just the pending exception tells a failure from it.
    if (lineno == -1 && OvErr_Occurred())
        return false;
    d->lineno = (int)lineno;
    v = OvObject_GetAttrString(value, "offset");
    if (v == nullptr)
        return false;
    if (v == Ov_None) {
        d->offset = -1;
    } else {
        Ov_long off = OvInt_AsLong(v);
        if (off == -1 && OvErr_Occurred()) {
            Ov_DECREF(v);
            return false;
        }
        d->offset = (int)off;
    }
    Ov_DECREF(v);
    v = OvObject_GetAttrString(value, "text");
    if (v == nullptr)
        return false;
    d->keep[1] = v;
    if (v != Ov_None && (d->text = OvString_AsString(v)) == nullptr)
        return false;
    return true;
}

// The short name of an exception class, or null.
const char *class_name(OvObject *cls)
{
    if (OvClass_Check(cls)) {
        OvObject *name = ((OvClassObject *)cls)->cl_name;
        return name != nullptr && OvString_Check(name) ? OvString_AS_STRING(name) : nullptr;
    }
    const char *name = ((OvTypeObject *)cls)->tp_name;
    if (name == nullptr)
        return nullptr;
    // A type's name may carry its module: "exceptions.ValueError" gives "ValueError". The result
    // points into the class's own name and lasts no longer than that does.
    const char *dot = strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}

// An uncaught SystemExit ends the process with its status (unless -i).
void handle_system_exit()
{
    if (Ov_InspectFlag)
        return;  // printed as any other exception; the prompt follows
    OvObject *exception, *value, *tb;
    // Takes the exception out of the thread state, so the flushes and the attribute lookup below
    // start with none pending. The three references now belong to this function until they are
    // restored.
    OvErr_Fetch(&exception, &value, &tb);
    flush_line();
    _Ov_FlushStdout();
    int exitcode = 0;
    if (value != nullptr && value != Ov_None) {
        // The value may be an exception instance, whose code attribute holds the status, or the
        // bare status itself when it was not normalized. In the first case the code takes the
        // instance's place, reference included.
        if (OvInstance_Check(value) ||
            OvType_FastSubclass(Ov_TYPE(value), Ov_TPFLAGS_BASE_EXC_SUBCLASS)) {
            OvObject *code = OvObject_GetAttrString(value, "code");
            if (code != nullptr) {
                Ov_DECREF(value);
                value = code;
            } else {
                OvErr_Clear();
            }
        }
        if (value == Ov_None) {
            exitcode = 0;
        } else if (OvInt_Check(value) || OvLong_Check(value)) {
            // So sys.exit(3) ends with status 3. A number too large for the conversion raises an
            // exception, which is dropped, as the process is about to end anyway.
            exitcode = (int)OvInt_AsLong(value);
            OvErr_Clear();
        } else {
            // An object that is neither None nor a number is taken as a message: sys.exit("bye")
            // prints bye and ends with status 1. The C stream is the fallback when sys.stderr is
            // gone.
            OvObject *err = OvSys_GetObject("stderr");
            if (err != nullptr && err != Ov_None) {
                OvFile_WriteObject(value, err, Ov_PRINT_RAW);
            } else {
                OvObject_Print(value, stderr, Ov_PRINT_RAW);
                fflush(stderr);
            }
            OvErr_Clear();
            OvSys_WriteStderr("\n");
            exitcode = 1;
        }
    }
    // Restored and cleared so that its references go before the process ends.
    OvErr_Restore(exception, value, tb);
    OvErr_Clear();
    Ov_Exit(exitcode);
}

// With closeit set the stream is closed on each path, a failed arena included, and before the code
// runs, so the program does not hold its own source open. The arena has to last until the AST has
// been compiled.
OvObject *run_file(FILE *fp, const char *filename, int start, OvObject *globals,
                   OvObject *locals, int closeit, OvCompilerFlags *flags)
{
    OvArena *arena = OvArena_New();
    if (arena == nullptr) {
        if (closeit)
            fclose(fp);
        return nullptr;
    }
    mod_ty mod = OvParser_ASTFromFile(fp, filename, start, nullptr, nullptr, flags, nullptr,
                                      arena);
    if (closeit)
        fclose(fp);
    OvObject *ret = nullptr;
    if (mod != nullptr)
        ret = _OvRun_ModuleAST(mod, filename, globals, locals, flags, arena);
    OvArena_Free(arena);
    return ret;
}

// Whether the file is compiled code: by its suffix, or (only when the stream is ours to
// close and is at its start) by the low half of the magic number at its start.
bool is_compiled_file(FILE *fp, const char *filename, int closeit)
{
    size_t n = strlen(filename);
    // A name of four characters or fewer is compared whole, so "run.ovc" matches by its last four
    // characters and ".ovc" matches as it is.
    const char *ext = n > 4 ? filename + n - 4 : filename;
    if (strcmp(ext, ".ovc") == 0 || strcmp(ext, ".ovo") == 0)
        return true;
    if (!closeit)
        return false;
    // ftell gives -1 on a stream that cannot seek, such as a pipe. That also ends the check here,
    // before bytes are read that rewind could not give back.
    if (ftell(fp) != 0)
        return false;
    unsigned int halfmagic = (unsigned int)OvImport_GetMagicNumber() & 0xFFFF;
    bool is_compiled = false;
    // The second byte is read only if there was a first. The low byte comes first, so the bytes
    // 0x12 0x34 make 0x3412.
    int c0 = getc(fp), c1 = c0 != EOF ? getc(fp) : EOF;
    if (c0 != EOF && c1 != EOF && (unsigned int)(c0 | (c1 << 8)) == halfmagic)
        is_compiled = true;
    rewind(fp);
    return is_compiled;
}

OvObject *run_compiled_file(FILE *fp, const char *filename, OvObject *globals,
                            OvObject *locals, OvCompilerFlags *flags)
{
    uint32_t magic = 0;
    // Four bytes, lowest first: 01 02 03 04 give 0x04030201. Bytes past the end of a short file
    // count as 0xFF, so an empty file gives 0xFFFFFFFF and goes through the same comparison as a
    // full one.
    for (int i = 0; i < 4; i++) {
        int c = getc(fp);
        magic |= (uint32_t)(c == EOF ? 0xFF : (c & 0xFF)) << (8 * i);
    }
    if ((Ov_long)magic != OvImport_GetMagicNumber()) {
        OvErr_SetString(OvExc_RuntimeError, "Bad magic number in .ovc file");
        fclose(fp);
        return nullptr;
    }
    // Read past and not checked; without this step the marshal data would be read from the wrong
    // position.
    for (int i = 0; i < 4; i++)  // the time stamp
        (void)getc(fp);
    OvObject *v = OvMarshal_ReadLastObjectFromFile(fp);
    fclose(fp);
    if (v == nullptr || !OvCode_Check(v)) {
        Ov_XDECREF(v);
        // An exception raised while reading is kept, and the general message is set when something
        // else than code was read or no reason was given. After the release the pointer is just
        // compared with null.
        if (v != nullptr || !OvErr_Occurred())
            OvErr_SetString(OvExc_RuntimeError, "Bad code object in .ovc file");
        return nullptr;
    }
    OvCodeObject *co = (OvCodeObject *)v;
    OvObject *result = OvEval_EvalCode(co, globals, locals);
    // Futures the compiled code was built with reach the caller's flags, as they do for source.
    if (result != nullptr && flags != nullptr)
        flags->cf_flags |= (co->co_flags & CO_FUTURE_MASK);
    Ov_DECREF(co);
    return result;
}

}  // namespace

// The future bits the parser met go into the caller's flags (or a local record); the tree
// becomes the AST and is freed.
static mod_ty tree_to_ast(OvNode *n, int iflags, OvCompilerFlags *flags, const char *filename,
                          OvArena *arena, int utf8_default)
{
    // Stands in when the caller has no record, so the steps below need no null checks; what it
    // collects is lost on return. The tree is freed even if no AST could be made from it.
    OvCompilerFlags localflags = {0};
    if (flags == nullptr)
        flags = &localflags;
    flags->cf_flags |= iflags & CO_FUTURE_MASK;
    mod_ty mod = _OvAST_FromNodeEx(n, flags, filename, arena, utf8_default);
    OvNode_Free(n);
    return mod;
}

mod_ty OvParser_ASTFromString(const char *s, const char *filename, int start,
                              OvCompilerFlags *flags, OvArena *arena)
{
    if (filename == nullptr)
        filename = "<string>";
    OvParseErrorDetail err;
    int iflags = parser_flags(flags);
    OvNode *n = OvParser_ParseStringFlagsFilenameEx(s, filename, &_OvParser_Grammar, start, &err,
                                                    &iflags);
    if (n == nullptr) {
        _OvParser_ErrorToException(&err);
        return nullptr;
    }
    return tree_to_ast(n, iflags, flags, filename, arena, 0);
}

// The AST lives in the arena and is valid until the caller frees that. errcode is written just
// when the parser itself fails, so a caller that looks at it must set it beforehand.
mod_ty OvParser_ASTFromFile(FILE *fp, const char *filename, int start, const char *ps1,
                            const char *ps2, OvCompilerFlags *flags, int *errcode,
                            OvArena *arena)
{
    OvParseErrorDetail err;
    int iflags = parser_flags(flags);
    OvNode *n = OvParser_ParseFileFlagsEx(fp, filename, &_OvParser_Grammar, start, ps1, ps2,
                                          &err, &iflags);
    if (n == nullptr) {
        int code = err.error;
        _OvParser_ErrorToException(&err);
        if (errcode != nullptr)
            *errcode = code;
        return nullptr;
    }
    return tree_to_ast(n, iflags, flags, filename, arena, 1);
}

OvObject *_OvRun_ModuleAST(mod_ty mod, const char *filename, OvObject *globals,
                           OvObject *locals, OvCompilerFlags *flags, OvArena *arena)
{
    OvCodeObject *co = OvAST_Compile(mod, filename, flags, arena);
    if (co == nullptr)
        return nullptr;
    OvObject *v = OvEval_EvalCodeEx28(co, globals, locals, nullptr, 0, nullptr, 0, nullptr, 0,
                                      nullptr, nullptr);
    Ov_DECREF(co);
    return v;
}

OvSymtable *Ov_SymtableString(const char *source, const char *filename, int start)
{
    // A local record, so futures found in the source are not passed on to the caller. Nothing is
    // compiled or run.
    OvCompilerFlags flags = {0};
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    mod_ty mod = OvParser_ASTFromString(source, filename, start, &flags, arena);
    OvSymtable *st = nullptr;
    if (mod != nullptr)
        st = OvSymtable_Build(mod, filename, nullptr);
    OvArena_Free(arena);
    return st;
}

extern "C" {

// Takes over err->text: it is freed and set to null on each path, so the caller must not use or
// free it afterwards. Apart from the three cases that return early, the exception's value becomes
// (msg, (filename, lineno, offset, text)), the tuple that parse_syntax_error reads back.
void _OvParser_ErrorToException(OvParseErrorDetail *err)
{
    OvObject *errtype = OvExc_SyntaxError;
    const char *msg = nullptr;
    OvObject *msg_obj = nullptr;
    switch (err->error) {
    // The parser has already set an exception that says more than a syntax error could, so it is
    // left in place.
    case PARSE_ERROR_SET:
        OvObject_Free(err->text);
        err->text = nullptr;
        return;
    case PARSE_SYNTAX:
        errtype = OvExc_IndentationError;
        // What the grammar expected is tested before what it met: after "if x:" an unindented next
        // line is reported as a missing block, whatever its token is.
        if (err->expected == INDENT)
            msg = "expected an indented block";
        else if (err->token == INDENT)
            msg = "unexpected indent";
        else if (err->token == DEDENT)
            msg = "unexpected unindent";
        else {
            errtype = OvExc_SyntaxError;
            msg = "invalid syntax";
        }
        break;
    case PARSE_BAD_TOKEN:
        msg = "invalid token";
        break;
    case PARSE_EOF:
        msg = "unexpected EOF while parsing";
        break;
    case PARSE_EOF_IN_TRIPLE_STRING:
        msg = "EOF while scanning triple-quoted string literal";
        break;
    case PARSE_EOL_IN_STRING:
        msg = "EOL while scanning string literal";
        break;
    case PARSE_INTERRUPTED:
        // An exception that the interruption already raised is kept; KeyboardInterrupt is the
        // default.
        if (!OvErr_Occurred())
            OvErr_SetNone(OvExc_KeyboardInterrupt);
        OvObject_Free(err->text);
        err->text = nullptr;
        return;
    case PARSE_NO_MEMORY:
        OvErr_NoMemory();
        OvObject_Free(err->text);
        err->text = nullptr;
        return;
    case PARSE_TAB_SPACE:
        errtype = OvExc_TabError;
        msg = "inconsistent use of tabs and spaces in indentation";
        break;
    case PARSE_TOO_LONG:
        msg = "expression too long";
        break;
    case PARSE_BAD_DEDENT:
        errtype = OvExc_IndentationError;
        msg = "unindent does not match any outer indentation level";
        break;
    case PARSE_TOO_DEEP:
        errtype = OvExc_IndentationError;
        msg = "too many levels of indentation";
        break;
    case PARSE_DECODE: {
        OvObject *type, *value, *tb;
        // The decoder's exception is replaced by a SyntaxError carrying its text. msg may point
        // into msg_obj, which therefore is released only after the tuple has been built.
        OvErr_Fetch(&type, &value, &tb);
        if (value != nullptr)
            msg_obj = OvObject_Str(value);
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
        if (msg_obj == nullptr) {
            OvErr_Clear();
            msg = "unknown decode error";
        } else {
            msg = OvString_Check(msg_obj) ? OvString_AS_STRING(msg_obj) : "unknown decode error";
        }
        break;
    }
    case PARSE_LINE_CONTINUATION:
        msg = "unexpected character after line continuation character";
        break;
    case PARSE_IO_ERROR:
        msg = "I/O error while reading";
        break;
    default:
        fprintf(stderr, "error=%d\n", err->error);
        msg = "unknown parsing error";
        break;
    }
    // If either tuple cannot be built, no syntax error is set and the exception from the failed
    // build remains.
    OvObject *v = Ov_BuildValue("(ziiz)", err->filename, err->lineno, err->offset, err->text);
    OvObject *w = v != nullptr ? Ov_BuildValue("(sO)", msg, v) : nullptr;
    Ov_XDECREF(v);
    Ov_XDECREF(msg_obj);
    OvObject_Free(err->text);
    err->text = nullptr;
    if (w != nullptr) {
        OvErr_SetObject(errtype, w);
        Ov_DECREF(w);
    }
}

void OvParser_SetError(OvParseErrorDetail *err) { _OvParser_ErrorToException(err); }

// Gives the bare tree, with no AST made from it. The caller owns it and frees it with OvNode_Free.
OvNode *OvParser_SimpleParseStringFlags(const char *source, int start, int flags)
{
    OvParseErrorDetail err;
    OvNode *n = OvParser_ParseStringFlags(source, &_OvParser_Grammar, start, &err, flags);
    if (n == nullptr)
        _OvParser_ErrorToException(&err);
    return n;
}

OvNode *OvParser_SimpleParseString(const char *source, int start)
{
    return OvParser_SimpleParseStringFlags(source, start, 0);
}

OvNode *OvParser_SimpleParseFileFlags(FILE *fp, const char *filename, int start, int flags)
{
    OvParseErrorDetail err;
    OvNode *n = OvParser_ParseFileFlags(fp, filename, &_OvParser_Grammar, start, nullptr,
                                        nullptr, &err, flags);
    if (n == nullptr)
        _OvParser_ErrorToException(&err);
    return n;
}

OvNode *OvParser_SimpleParseFile(FILE *fp, const char *filename, int start)
{
    return OvParser_SimpleParseFileFlags(fp, filename, start, 0);
}

int Ov_FdIsInteractive(FILE *fp, const char *filename)
{
    if (isatty(fileno(fp)))
        return 1;
    if (!Ov_InteractiveFlag)
        return 0;
    return filename == nullptr || strcmp(filename, "<stdin>") == 0 ||
           strcmp(filename, "???") == 0;
}

OvObject *OvRun_StringFlags(const char *source, int start, OvObject *globals, OvObject *locals,
                            OvCompilerFlags *flags)
{
    // Holds the AST through compiling and evaluation, and is freed whether or not they succeed.
    // Errors stay set for the caller, unlike in OvRun_SimpleStringFlags.
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    OvObject *ret = nullptr;
    mod_ty mod = OvParser_ASTFromString(source, "<string>", start, flags, arena);
    if (mod != nullptr)
        ret = _OvRun_ModuleAST(mod, "<string>", globals, locals, flags, arena);
    OvArena_Free(arena);
    return ret;
}

OvObject *OvRun_String(const char *source, int start, OvObject *globals, OvObject *locals)
{
    return OvRun_StringFlags(source, start, globals, locals, nullptr);
}

OvObject *OvRun_FileExFlags(FILE *fp, const char *filename, int start, OvObject *globals,
                            OvObject *locals, int closeit, OvCompilerFlags *flags)
{
    return run_file(fp, filename, start, globals, locals, closeit, flags);
}

// Passes 0 for closeit, so the stream stays open and remains the caller's to close.
OvObject *OvRun_FileFlags(FILE *fp, const char *filename, int start, OvObject *globals,
                          OvObject *locals, OvCompilerFlags *flags)
{
    return run_file(fp, filename, start, globals, locals, 0, flags);
}

OvObject *OvRun_FileEx(FILE *fp, const char *filename, int start, OvObject *globals,
                       OvObject *locals, int closeit)
{
    return run_file(fp, filename, start, globals, locals, closeit, nullptr);
}

OvObject *OvRun_File(FILE *fp, const char *filename, int start, OvObject *globals,
                     OvObject *locals)
{
    return run_file(fp, filename, start, globals, locals, 0, nullptr);
}

// Runs in the namespace of __main__, as both globals and locals, so names outlive the call. An
// exception is printed here and the caller sees just -1; an uncaught SystemExit may end the
// process instead of returning.
int OvRun_SimpleStringFlags(const char *source, OvCompilerFlags *flags)
{
    OvObject *m = OvImport_AddModule("__main__");
    if (m == nullptr)
        return -1;
    OvObject *d = OvModule_GetDict(m);
    OvObject *v = OvRun_StringFlags(source, Ov_file_input, d, d, flags);
    if (v == nullptr) {
        OvErr_Print();
        return -1;
    }
    Ov_DECREF(v);
    flush_line();
    return 0;
}

int OvRun_SimpleString(const char *source) { return OvRun_SimpleStringFlags(source, nullptr); }

int OvRun_SimpleFileExFlags(FILE *fp, const char *filename, int closeit,
                            OvCompilerFlags *flags)
{
    OvObject *m = OvImport_AddModule("__main__");
    if (m == nullptr)
        return -1;
    OvObject *d = OvModule_GetDict(m);
    bool set_file_name = false;
    // A __file__ that is already there is left alone, and set_file_name makes sure that the end of
    // the function removes just what was added here, after a failed run too.
    if (OvDict_GetItemString(d, "__file__") == nullptr) {
        OvObject *f = OvString_FromString(filename);
        if (f == nullptr)
            return -1;
        if (OvDict_SetItemString(d, "__file__", f) < 0) {
            Ov_DECREF(f);
            return -1;
        }
        set_file_name = true;
        Ov_DECREF(f);
    }
    int ret = -1;
    OvObject *v;
    if (is_compiled_file(fp, filename, closeit)) {
        // Reopened in binary mode.
        if (closeit)
            fclose(fp);
        // Opened anew by name, so filename must be a real path. Without closeit the caller's
        // stream is not touched, and the new one is closed by run_compiled_file on each of its
        // paths.
        fp = fopen(filename, "rb");
        if (fp == nullptr) {
            fprintf(stderr, "orvane: Can't reopen .ovc file\n");
            goto done;
        }
        size_t n = strlen(filename);
        // The setting is process-wide and stays after the run, so modules loaded later are
        // affected too.
        if (n >= 4 && strcmp(filename + n - 4, ".ovo") == 0)
            Ov_OptimizeFlag = 1;
        v = run_compiled_file(fp, filename, d, d, flags);
    } else {
        v = run_file(fp, filename, Ov_file_input, d, d, closeit, flags);
    }
    if (v == nullptr) {
        OvErr_Print();
        goto done;
    }
    Ov_DECREF(v);
    flush_line();
    ret = 0;
done:
    if (set_file_name && OvDict_DelItemString(d, "__file__") != 0)
        OvErr_Clear();
    return ret;
}

int OvRun_SimpleFileEx(FILE *fp, const char *filename, int closeit)
{
    return OvRun_SimpleFileExFlags(fp, filename, closeit, nullptr);
}

int OvRun_SimpleFile(FILE *fp, const char *filename)
{
    return OvRun_SimpleFileExFlags(fp, filename, 0, nullptr);
}

int OvRun_InteractiveOneFlags(FILE *fp, const char *filename, OvCompilerFlags *flags)
{
    // The prompts: str() of sys.ps1 and sys.ps2, the empty prompt when that cannot be had.
    OvObject *prompts[2] = {nullptr, nullptr};
    const char *texts[2] = {"", ""};
    const char *names[2] = {"ps1", "ps2"};
    for (int i = 0; i < 2; i++) {
        OvObject *v = OvSys_GetObject(names[i]);
        if (v == nullptr)
            continue;
        // The prompt texts point into these strings, so they are released only after the parser
        // has returned. A prompt that is an object gets its str() taken anew for each statement.
        prompts[i] = OvObject_Str(v);
        if (prompts[i] == nullptr)
            OvErr_Clear();
        else if (OvString_Check(prompts[i]))
            texts[i] = OvString_AS_STRING(prompts[i]);
    }
    OvArena *arena = OvArena_New();
    if (arena == nullptr) {
        Ov_XDECREF(prompts[0]);
        Ov_XDECREF(prompts[1]);
        return -1;
    }
    // Must start at 0: when parsing works but making the AST fails, it is not written, and the
    // failure then has to be printed and not taken for the end of input.
    int errcode = 0;
    mod_ty mod = OvParser_ASTFromFile(fp, filename, Ov_single_input, texts[0], texts[1], flags,
                                      &errcode, arena);
    Ov_XDECREF(prompts[0]);
    Ov_XDECREF(prompts[1]);
    if (mod == nullptr) {
        OvArena_Free(arena);
        // End of input is no error to show, so its exception is dropped. The code is returned as
        // it is, to let the loop tell it from 0 for success and -1 for a failure.
        if (errcode == PARSE_EOF) {
            OvErr_Clear();
            return PARSE_EOF;
        }
        OvErr_Print();
        return -1;
    }
    OvObject *m = OvImport_AddModule("__main__");
    if (m == nullptr) {
        OvArena_Free(arena);
        return -1;
    }
    OvObject *d = OvModule_GetDict(m);
    OvObject *v = _OvRun_ModuleAST(mod, filename, d, d, flags, arena);
    OvArena_Free(arena);
    if (v == nullptr) {
        OvErr_Print();
        return -1;
    }
    Ov_DECREF(v);
    flush_line();
    return 0;
}

int OvRun_InteractiveOne(FILE *fp, const char *filename)
{
    return OvRun_InteractiveOneFlags(fp, filename, nullptr);
}

int OvRun_InteractiveLoopFlags(FILE *fp, const char *filename, OvCompilerFlags *flags)
{
    // One flags record for the whole loop: a future import stays in force.
    OvCompilerFlags local = {0};
    if (flags == nullptr)
        flags = &local;
    const struct {
        const char *name;
        const char *text;
    } defaults[] = {{"ps1", ">>> "}, {"ps2", "... "}};
    for (const auto &p : defaults) {
        // Prompts that are already set, for instance by start-up code, are kept.
        if (OvSys_GetObject(p.name) != nullptr)
            continue;
        OvObject *v = OvString_FromString(p.text);
        if (v != nullptr)
            OvSys_SetObject(p.name, v);
        Ov_XDECREF(v);
        OvErr_Clear();
    }
    for (;;) {
        // A failed statement has been reported by the call, so the loop goes on to the next one;
        // end of input is the one way to return.
        int ret = OvRun_InteractiveOneFlags(fp, filename, flags);
        if (ret == PARSE_EOF)
            return 0;
    }
}

int OvRun_InteractiveLoop(FILE *fp, const char *filename)
{
    return OvRun_InteractiveLoopFlags(fp, filename, nullptr);
}

int OvRun_AnyFileExFlags(FILE *fp, const char *filename, int closeit, OvCompilerFlags *flags)
{
    if (filename == nullptr)
        filename = "???";
    // The interactive path closes the stream here, after the loop, while the file path hands
    // closeit on to OvRun_SimpleFileExFlags.
    if (Ov_FdIsInteractive(fp, filename)) {
        int err = OvRun_InteractiveLoopFlags(fp, filename, flags);
        if (closeit)
            fclose(fp);
        return err;
    }
    return OvRun_SimpleFileExFlags(fp, filename, closeit, flags);
}

int OvRun_AnyFileFlags(FILE *fp, const char *filename, OvCompilerFlags *flags)
{
    return OvRun_AnyFileExFlags(fp, filename, 0, flags);
}

int OvRun_AnyFileEx(FILE *fp, const char *filename, int closeit)
{
    return OvRun_AnyFileExFlags(fp, filename, closeit, nullptr);
}

int OvRun_AnyFile(FILE *fp, const char *filename)
{
    return OvRun_AnyFileExFlags(fp, filename, 0, nullptr);
}

OvObject *Ov_CompileStringFlags(const char *source, const char *filename, int start,
                                OvCompilerFlags *flags)
{
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    mod_ty mod = OvParser_ASTFromString(source, filename, start, flags, arena);
    if (mod != nullptr) {
        if (flags != nullptr && (flags->cf_flags & OvCF_ONLY_AST))
            result = _OvAST_TreeToObject(mod);
        else
            result = (OvObject *)OvAST_Compile(mod, filename, flags, arena);
    }
    // The result must not depend on the arena, since it is handed out after this. That holds for
    // the code object and for the tree of objects made for OvCF_ONLY_AST alike.
    OvArena_Free(arena);
    return result;
}

OvObject *Ov_CompileString(const char *source, const char *filename, int start)
{
    OvArena *arena = OvArena_New();
    if (arena == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    mod_ty mod = OvParser_ASTFromString(source, filename, start, nullptr, arena);
    if (mod != nullptr)
        result = (OvObject *)OvAST_Compile(mod, filename, nullptr, arena);
    OvArena_Free(arena);
    return result;
}

void OvErr_Display(OvObject *exception, OvObject *value, OvObject *tb)
{
    OvObject *f = OvSys_GetObject("stderr");
    if (f == nullptr || f == Ov_None) {
        fprintf(stderr, "lost sys.stderr\n");
        return;
    }
    Ov_INCREF(f);  // writes may replace sys.stderr
    // The arguments are borrowed, but value may be exchanged for the syntax error's message below,
    // so an own reference makes the single release at the end right in both cases.
    Ov_XINCREF(value);
    flush_line();
    // Pushes out earlier output first, so that it appears ahead of the report when both streams go
    // to the same place.
    _Ov_FlushCStdout();
    int err = 0;
    if (tb != nullptr && tb != Ov_None)
        err = OvTraceBack_Print(tb, f);
    if (err == 0 && value != nullptr && OvObject_HasAttrString(value, "print_file_and_line")) {
        SyntaxDetails d;
        // An object that has the marker attribute but lacks usable details is not an error here:
        // it is shown like an ordinary exception, with its own str().
        if (!parse_syntax_error(value, &d)) {
            OvErr_Clear();
        } else {
            char buf[10];
            OvFile_WriteString("  File \"", f);
            OvFile_WriteString(d.filename != nullptr ? d.filename : "<string>", f);
            OvFile_WriteString("\", line ", f);
            OvOS_snprintf(buf, sizeof buf, "%d", d.lineno);
            OvFile_WriteString(buf, f);
            OvFile_WriteString("\n", f);
            if (d.text != nullptr)
                print_error_text(f, d.offset, d.text);
            // The message stands for the value from here on.
            Ov_DECREF(value);
            value = d.message;
            // The reference has moved to value; without this the destructor would release it a
            // second time.
            d.message = nullptr;
            // The writes above do not check their results one by one, so a pending exception is
            // what tells that one of them failed.
            if (OvErr_Occurred())
                err = -1;
        }
    }
    if (err == 0) {
        if (_OvExceptionClass_Check(exception)) {
            OvObject *module = OvObject_GetAttrString(exception, "__module__");
            if (module == nullptr) {
                OvErr_Clear();
                err = OvFile_WriteString("<unknown>", f);
            } else {
                const char *modstr = OvString_Check(module) ? OvString_AS_STRING(module) : nullptr;
                // Built-in exceptions are shown without their module: ValueError stands alone,
                // while a class E from pkg.mod is written as pkg.mod.E.
                if (modstr != nullptr && strcmp(modstr, "exceptions") != 0) {
                    err = OvFile_WriteString(modstr, f);
                    if (err == 0)
                        err = OvFile_WriteString(".", f);
                }
                Ov_DECREF(module);
            }
            if (err == 0) {
                const char *name = class_name(exception);
                err = OvFile_WriteString(name != nullptr ? name : "<unknown>", f);
            }
        } else {
            err = OvFile_WriteObject(exception, f, Ov_PRINT_RAW);
        }
    }
    if (err == 0 && value != nullptr && value != Ov_None) {
        OvObject *s = OvObject_Str(value);
        if (s == nullptr) {
            OvErr_Clear();
            err = OvFile_WriteString(": <exception str() failed>", f);
        } else {
            // An empty string leaves out the colon, so a KeyboardInterrupt without arguments
            // prints just its name. A result that is not a plain string gets the colon whatever
            // its length.
            if (!OvString_Check(s) || OvString_GET_SIZE(s) != 0)
                err = OvFile_WriteString(": ", f);
            if (err == 0)
                err = OvFile_WriteObject(s, f, Ov_PRINT_RAW);
            Ov_DECREF(s);
        }
    }
    // The line always ends, whatever failed before.
    OvObject *type, *val, *trace;
    // Sets aside an exception from the writes above, so that the last write starts with none
    // pending. It is then dropped, and the function returns with no exception set.
    OvErr_Fetch(&type, &val, &trace);
    OvFile_WriteString("\n", f);
    Ov_XDECREF(type);
    Ov_XDECREF(val);
    Ov_XDECREF(trace);
    OvErr_Clear();
    Ov_XDECREF(value);
    Ov_DECREF(f);
}

void OvErr_PrintEx(int set_sys_last_vars)
{
    // Does not come back unless Ov_InspectFlag is set; then the SystemExit is still pending and is
    // reported below.
    if (OvErr_ExceptionMatches(OvExc_SystemExit))
        handle_system_exit();
    OvObject *exception, *v, *tb;
    OvErr_Fetch(&exception, &v, &tb);
    if (exception == nullptr)
        return;
    OvErr_NormalizeException(&exception, &v, &tb);
    if (exception == nullptr)
        return;
    if (set_sys_last_vars) {
        // Kept for later inspection by the program. The exception was fetched already, so clearing
        // afterwards drops just a failure of these assignments.
        OvSys_SetObject("last_type", exception);
        OvSys_SetObject("last_value", v);
        OvSys_SetObject("last_traceback", tb);
        OvErr_Clear();
    }
    OvObject *hook = OvSys_GetObject("excepthook");
    if (hook != nullptr && hook != Ov_None) {
        // The hook may assign a new sys.excepthook while it runs, so it is held until the call is
        // over.
        Ov_INCREF(hook);
        // A tuple cannot hold null, so a missing value or traceback is passed to the hook as None.
        OvObject *args = OvTuple_Pack(3, exception, v != nullptr ? v : Ov_None,
                                      tb != nullptr ? tb : Ov_None);
        OvObject *result = args != nullptr ? OvObject_Call(hook, args, nullptr) : nullptr;
        if (result == nullptr) {
            // A hook may end the program on purpose with sys.exit(), and that is honoured before
            // its failure is reported.
            if (OvErr_ExceptionMatches(OvExc_SystemExit))
                handle_system_exit();
            OvObject *exception2, *v2, *tb2;
            OvErr_Fetch(&exception2, &v2, &tb2);
            OvErr_NormalizeException(&exception2, &v2, &tb2);
            // None takes the place of a missing type or value, since both are released below
            // without a null check; the traceback may stay null. The hook's own error is shown
            // first, then the one it was meant to report.
            if (exception2 == nullptr) {
                exception2 = Ov_None;
                Ov_INCREF(exception2);
            }
            if (v2 == nullptr) {
                v2 = Ov_None;
                Ov_INCREF(v2);
            }
            flush_line();
            _Ov_FlushCStdout();
            OvSys_WriteStderr("Error in sys.excepthook:\n");
            OvErr_Display(exception2, v2, tb2);
            OvSys_WriteStderr("\nOriginal exception was:\n");
            OvErr_Display(exception, v, tb);
            Ov_DECREF(exception2);
            Ov_DECREF(v2);
            Ov_XDECREF(tb2);
        }
        Ov_XDECREF(result);
        Ov_XDECREF(args);
        Ov_DECREF(hook);
    } else {
        OvSys_WriteStderr("sys.excepthook is missing\n");
        OvErr_Display(exception, v, tb);
    }
    Ov_XDECREF(exception);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
}

// Also records the exception in sys.last_type, sys.last_value and sys.last_traceback.
void OvErr_Print(void) { OvErr_PrintEx(1); }

}  // extern "C"
