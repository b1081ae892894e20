// Warnings: the filter walk, the per-module and once registries, the built-in printer, and
// the exported entry points. The module `warnings`, once imported, overrides the cached
// filters, once registry, default action and printer.
#include "internal/core.h"
#include "internal/ref.h"
#include "internal/traceback.h"
#include "internal/warnings.h"
#include "internal/modinit.h"

#include <cstdio>
#include <cstring>

// Decides whether a warning is dropped, shown or raised as an exception. The C entry points build
// a message and pass through warn_text to _OvWarnings_Warn, which takes line, module, filename and
// registry from a stack frame; callers that know the place go straight to
// _OvWarnings_WarnExplicit. That function consults the registry, asks get_filter for an action,
// records the warning and calls show. The three cached objects are shared by all of this:
// _OvWarnings_InitState must fill them before use, so each getter calls it first.
OV_SOURCE_FILE("Orvane\\warnings");

namespace {

// Process-wide state, used while the module `warnings` does not supply its own.
OvObject *cached_filters = nullptr;        // list of 5-tuples
// Maps (text, category) to True for warnings already shown under the action "once".
OvObject *cached_once_registry = nullptr;  // dict
// Applies when no filter matches.
OvObject *cached_default_action = nullptr; // str


// The attribute of the module `warnings`, when it has been imported and has one (a new
// reference); otherwise null with nothing pending.
OvObject *warnings_attr(const char *name)
{
    OvObject *modules = OvThreadState_GET()->interp->modules;
    if (modules == nullptr)
        Ov_FatalError("OvImport_GetModuleDict: no module dictionary!");
    OvObject *module = OvDict_GetItemString(modules, "warnings");
    if (module == nullptr)
        return nullptr;
    // The dictionary's reference is only borrowed, and the attribute lookup can run code that
    // removes the module from it.
    Ov_INCREF(module);
    OvObject *v = OvObject_GetAttrString(module, name);
    Ov_DECREF(module);
    if (v == nullptr)
        OvErr_Clear();
    return v;
}

// Replaces a cached value by the attribute of `warnings` when that exists. Borrowed result.
OvObject *current(const char *name, OvObject **cache)
{
    // The lookup is repeated on each call, so rebinding the attribute takes effect at the next
    // warning. When the attribute is missing, the value cached last stays in use.
    OvObject *v = warnings_attr(name);
    if (v != nullptr) {
        // The old value is released only after the cache holds the new one, because its release
        // may run code that reads the cache.
        OvObject *old = *cache;
        *cache = v;
        Ov_XDECREF(old);
    }
    return *cache;
}

// Returns a borrowed reference that the cache owns. A later call may replace it, so a caller that
// runs other code in between must take its own reference, as get_filter does.
OvObject *get_filters()
{
    if (_OvWarnings_InitState() < 0)
        return nullptr;
    OvObject *filters = current("filters", &cached_filters);
    if (filters == nullptr || !OvList_Check(filters)) {
        OvErr_SetString(OvExc_ValueError, "_warnings.filters must be a list");
        return nullptr;
    }
    return filters;
}

// Borrowed from the cache like the filters. The type test comes after the caching, so a wrong
// value is reported here before update_registry can use it as a dict.
OvObject *get_once_registry()
{
    if (_OvWarnings_InitState() < 0)
        return nullptr;
    OvObject *registry = current("onceregistry", &cached_once_registry);
    if (registry == nullptr || !OvDict_Check(registry)) {
        OvErr_SetString(OvExc_TypeError, "warnings.onceregistry must be a dict");
        return nullptr;
    }
    return registry;
}

// Checks only that there is a value; get_filter tests that it is a string.
OvObject *get_default_action()
{
    if (_OvWarnings_InitState() < 0)
        return nullptr;
    OvObject *action = current("defaultaction", &cached_default_action);
    if (action == nullptr) {
        OvErr_SetString(OvExc_ValueError, "_warnings.defaultaction not found");
        return nullptr;
    }
    return action;
}

// 1 when the pattern is None or its match(arg) is true, 0 when not, -1 on error.
int check_matched(OvObject *pattern, OvObject *arg)
{
    // None is the wildcard for both the message and the module field of a filter.
    if (pattern == Ov_None)
        return 1;
    OvObject *r = OvObject_CallMethod(pattern, "match", "(O)", arg);
    if (r == nullptr)
        return -1;
    int ok = OvObject_IsTrue(r);
    Ov_DECREF(r);
    return ok;
}

// Keeps the first error of a series of tests while the later tests still run.
struct FirstError {
    // These are owned references, and a non-null type marks that an error is held.
    OvObject *type = nullptr, *value = nullptr, *tb = nullptr;
    void note()
    {
        if (type == nullptr) {
            // Fetching also clears the pending error, so the next test starts with none set.
            OvErr_Fetch(&type, &value, &tb);
        } else {
            OvErr_Clear();
        }
    }
    bool failed() const { return type != nullptr; }
    void restore()
    {
        OvErr_Restore(type, value, tb);
        // The references now belong to the error state; the nulls keep the destructor from
        // releasing them a second time.
        type = value = tb = nullptr;
    }
    ~FirstError()
    {
        Ov_XDECREF(type);
        Ov_XDECREF(value);
        Ov_XDECREF(tb);
    }
};

// The action of the first matching filter (new reference; *item the filter, new reference)
// or the default action (*item null). Null on error.
OvObject *get_filter(OvObject *category, OvObject *text, int lineno, OvObject *module,
                     OvObject **item)
{
    *item = nullptr;
    OvObject *filters = get_filters();
    if (filters == nullptr)
        return nullptr;
    // The match and subclass tests can run code that rebinds warnings.filters, which would make
    // current() drop the cached list during this walk.
    Ov_INCREF(filters);
    OvRef hold(filters);
    // The size is read again on each round because that same code may shorten the list.
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(filters); i++) {
        OvObject *entry = OvList_GET_ITEM(filters, i);
        if (!OvTuple_Check(entry) || OvTuple_GET_SIZE(entry) != 5) {
            OvErr_Format(OvExc_ValueError, "_warnings.filters item %zd isn't a 5-tuple", i);
            return nullptr;
        }
        // Keeps the tuple, and with it the five borrowed fields below, alive even if the entry is
        // removed from the list. On a match this reference becomes the caller's *item.
        Ov_INCREF(entry);
        OvRef entry_hold(entry);
        OvObject *action = OvTuple_GET_ITEM(entry, 0);
        OvObject *msg = OvTuple_GET_ITEM(entry, 1);
        OvObject *cat = OvTuple_GET_ITEM(entry, 2);
        OvObject *mod = OvTuple_GET_ITEM(entry, 3);
        OvObject *ln_obj = OvTuple_GET_ITEM(entry, 4);

        // The three tests are all run even if an early one fails, and the first error is the one
        // reported.
        FirstError err;
        int good_msg = check_matched(msg, text);
        if (good_msg < 0)
            err.note();
        int is_subclass = OvObject_IsSubclass(category, cat);
        if (is_subclass < 0)
            err.note();
        int good_mod = check_matched(mod, module);
        if (good_mod < 0)
            err.note();
        if (err.failed()) {
            err.restore();
            return nullptr;
        }
        Ov_long ln = OvInt_AsLong(ln_obj);
        // -1 is also a legal int value, so only a pending error tells a failed conversion apart.
        if (ln == -1 && OvErr_Occurred())
            return nullptr;
        if (good_msg && is_subclass && good_mod && (ln == 0 || ln == lineno)) {
            if (!OvString_Check(action)) {
                OvErr_SetString(OvExc_TypeError, "action must be a string");
                return nullptr;
            }
            // The action is borrowed from the tuple, so it needs its own reference before the
            // tuple is handed over.
            Ov_INCREF(action);
            *item = entry_hold.release();
            return action;
        }
    }
    // No filter matched; *item stays null, which tells the caller that the action is the default
    // one.
    OvObject *action = get_default_action();
    if (action == nullptr)
        return nullptr;
    if (!OvString_Check(action)) {
        OvErr_SetString(OvExc_TypeError, "action must be a string");
        return nullptr;
    }
    Ov_INCREF(action);
    return action;
}

// 1 when registry[key] is true; otherwise 0, after setting it to True when asked. -1 on error.
int already_warned(OvObject *registry, OvObject *key, bool set)
{
    OvObject *seen = _OvDict_GetItemWithError(registry, key);
    if (seen != nullptr) {
        int r = OvObject_IsTrue(seen);
        // Passes on both 1 (seen) and -1 (the truth test failed). An entry that is present but
        // false counts as not seen and goes on to the recording step.
        if (r != 0)
            return r;
    } else if (OvErr_Occurred()) {
        // A null result alone can mean a missing key; the pending error marks a lookup that
        // failed.
        return -1;
    }
    if (set && OvDict_SetItem(registry, key, Ov_True) < 0)
        return -1;
    return 0;
}

// The (text, category) entry of a once or module registry: 1 when seen before, else 0 after
// recording it; -1 on error.
int update_registry(OvObject *registry, OvObject *text, OvObject *category)
{
    OvObject *key = OvTuple_Pack(2, text, category);
    if (key == nullptr)
        return -1;
    int r = already_warned(registry, key, true);
    Ov_DECREF(key);
    return r;
}

// Reads the string's bytes directly, so the action must be a string; get_filter has checked that
// for both of its sources.
bool action_is(OvObject *action, const char *word)
{
    return strcmp(OvString_AS_STRING(action), word) == 0;
}

// The module name a filename stands for: "<unknown>" for an empty name, the name less a
// trailing ".ov", else the name itself. New reference or null.
OvObject *normalize_module(OvObject *filename)
{
    // A filename that is no string stands for itself as the module.
    if (!OvString_Check(filename)) {
        Ov_INCREF(filename);
        return filename;
    }
    Ov_ssize_t len = OvString_GET_SIZE(filename);
    const char *s = OvString_AS_STRING(filename);
    if (len == 0)
        return OvString_FromString("<unknown>");
    // Only the suffix goes and the directory stays: "pkg\mod.ov" becomes "pkg\mod".
    if (len >= 3 && memcmp(s + len - 3, ".ov", 3) == 0)
        return OvString_FromStringAndSize(s, len - 3);
    Ov_INCREF(filename);
    return filename;
}

// Writes a warning to sys.stderr; never fails (write errors are cleared).
void show_warning(OvObject *filename, int lineno, OvObject *text, OvObject *category,
                  OvObject *source_line)
{
    OvObject *file = OvSys_GetObject("stderr");
    if (file == nullptr) {
        fputs("lost sys.stderr\n", stderr);
        return;
    }
    // Writing can run code that rebinds sys.stderr, so the borrowed file is held for the whole
    // output.
    Ov_INCREF(file);
    OvRef file_hold(file);
    OvRef name(OvObject_GetAttrString(category, "__name__"));
    // Without a category name nothing is printed, not even the text.
    if (name.get() == nullptr) {
        OvErr_Clear();
        return;
    }
    char lineno_text[32];
    OvOS_snprintf(lineno_text, sizeof lineno_text, ":%d: ", lineno);
    OvFile_WriteObject(filename, file, Ov_PRINT_RAW);
    OvFile_WriteString(lineno_text, file);
    OvFile_WriteObject(name.get(), file, Ov_PRINT_RAW);
    OvFile_WriteString(": ", file);
    OvFile_WriteObject(text, file, Ov_PRINT_RAW);
    OvFile_WriteString("\n", file);
    // Failed header writes are forgotten here, so the source line is attempted with no error
    // pending.
    OvErr_Clear();

    // A line supplied by the caller takes the place of reading the file. It is stripped of leading
    // blanks and, unlike the file's line, written without an indent.
    if (source_line != nullptr) {
        if (OvString_Check(source_line)) {
            const char *s = OvString_AS_STRING(source_line);
            while (*s == ' ' || *s == '\t' || *s == '\014')
                s++;
            OvFile_WriteString(s, file);
            OvFile_WriteString("\n", file);
        }
    } else if (OvString_Check(filename)) {
        // A filename of another type is never read as a path: only the header is shown.
        _Ov_DisplaySourceLine(file, OvString_AS_STRING(filename), lineno, 2);
    }
    OvErr_Clear();
}

// Hands the warning to warnings.showwarning when that exists, else prints it. 0 or -1.
int show(OvObject *message, OvObject *category, OvObject *filename, int lineno, OvObject *text,
         OvObject *source_line)
{
    // Looked up for each warning, so a replacement installed by a script is used at once.
    OvRef showwarning(warnings_attr("showwarning"));
    if (showwarning.get() == nullptr) {
        show_warning(filename, lineno, text, category, source_line);
        return 0;
    }
    // Functions written in the language join bound and unbound methods here once they exist.
    if (!OvMethod_Check(showwarning.get()) && !OvCFunction_Check(showwarning.get())) {
        OvErr_SetString(OvExc_TypeError,
                        "warnings.showwarning() must be set to a function or method");
        return -1;
    }
    OvRef line(OvInt_FromLong(lineno));
    if (line.get() == nullptr)
        return -1;
    // The hook gets the warning instance, not the text, and it isn't given the source line. Its
    // return value is dropped, but an exception it raises becomes the result of the warning call.
    OvRef r(OvObject_CallFunctionObjArgs(showwarning.get(), message, category, filename,
                                       line.get(), nullptr));
    return r.get() == nullptr ? -1 : 0;
}

// The globals and line of the frame stack_level - 1 levels out from the current one; past
// the outermost frame, the sys module's globals and line 1.
OvObject *context_globals(Ov_ssize_t stack_level, int *lineno)
{
    OvThreadState *tstate = OvThreadState_GET();
    OvFrameObject *f = tstate->frame;
    // Level 1 stops at once and means the current frame, level 2 its caller. Zero and negative
    // levels also end up at the current frame.
    while (--stack_level > 0 && f != nullptr)
        f = f->f_back;
    if (f == nullptr) {
        *lineno = 1;
        // Borrowed, like the frame's globals below. It may be null early in start-up, which
        // _OvWarnings_Warn allows for.
        return tstate->interp->sysdict;
    }
    *lineno = OvFrame_GetLineNumber(f);
    return f->f_globals;
}

// "x.ovc"/"x.ovo" (any case) name their source "x.ov". New reference or null.
OvObject *source_filename(OvObject *file)
{
    Ov_ssize_t len = OvString_GET_SIZE(file);
    const char *s = OvString_AS_STRING(file);
    // Only the last character is dropped, so the case of the rest is kept: "a.OVC" becomes "a.OV".
    // The argument must be a string.
    if (len >= 4 && s[len - 4] == '.' && (s[len - 3] == 'o' || s[len - 3] == 'O') &&
        (s[len - 2] == 'v' || s[len - 2] == 'V') &&
        (s[len - 1] == 'c' || s[len - 1] == 'C' || s[len - 1] == 'o' || s[len - 1] == 'O'))
        return OvString_FromStringAndSize(s, len - 1);
    Ov_INCREF(file);
    return file;
}

// The filename a module's warnings are reported against. New reference or null.
OvObject *context_filename(OvObject *globals, OvObject *module)
{
    // A missing __file__, or one that is no string, falls through to the module name.
    OvObject *file = globals != nullptr ? OvDict_GetItemString(globals, "__file__") : nullptr;
    if (file != nullptr && OvString_Check(file))
        return source_filename(file);
    if (OvString_Check(module) && strcmp(OvString_AS_STRING(module), "__main__") == 0) {
        OvObject *argv = OvSys_GetObject("argv");
        if (argv != nullptr && OvList_Check(argv) && OvList_GET_SIZE(argv) > 0) {
            OvObject *first = OvList_GET_ITEM(argv, 0);
            // The truth test may run code that changes sys.argv, so the item is held first. It can
            // be of any type, which is why normalize_module and show_warning test the filename
            // before reading it as a string.
            Ov_INCREF(first);
            int is_true = OvObject_IsTrue(first);
            if (is_true > 0)
                return first;
            Ov_DECREF(first);
            if (is_true < 0)
                return nullptr;
        }
        // Reached when sys.argv is missing or empty, or its first item is false, such as an empty
        // string.
        return OvString_FromString("__main__");
    }
    Ov_INCREF(module);
    return module;
}

// Takes over the caller's reference to message. A null message means that creating it failed, so
// callers can pass the result of a string constructor without testing it. Returns -1 also when a
// filter turns the warning into an exception.
int warn_text(OvObject *category, OvObject *message, Ov_ssize_t stack_level)
{
    if (message == nullptr)
        return -1;
    OvObject *r = _OvWarnings_Warn(message, category != nullptr ? category : OvExc_RuntimeWarning,
                                   stack_level);
    Ov_DECREF(message);
    if (r == nullptr)
        return -1;
    Ov_DECREF(r);
    return 0;
}

}  // namespace

// Fills only what is still null, so it is cheap to repeat, keeps values taken from the module
// `warnings`, and after a failure picks up where it stopped.
int _OvWarnings_InitState(void)
{
    if (cached_filters == nullptr) {
        OvObject *ignore = OvString_InternFromString("ignore");
        if (ignore == nullptr)
            return -1;
        OvRef hold_ignore(ignore);
        // A flag of 2 or more raises bytes warnings, 1 shows them by the default rule, and 0
        // ignores them.
        const char *bytes_word =
            Ov_BytesWarningFlag > 1 ? "error" : Ov_BytesWarningFlag == 1 ? "default" : "ignore";
        OvRef bytes_action(OvString_InternFromString(bytes_word));
        if (bytes_action.get() == nullptr)
            return -1;
        // The rows only borrow their objects; the OvRef holders keep the strings alive until the
        // tuples have their own references. Four is the most rows the code below adds.
        struct {
            OvObject *action;
            OvObject *category;
        } rows[4];
        int n = 0;
        // With both flags off there are 4 filters. With either one on there are 3, and a
        // DeprecationWarning that no filter matches gets the default action.
        if (!Ov_Ov3kWarningFlag && !Ov_DivisionWarningFlag)
            rows[n++] = {ignore, OvExc_DeprecationWarning};
        rows[n++] = {ignore, OvExc_PendingDeprecationWarning};
        rows[n++] = {ignore, OvExc_ImportWarning};
        rows[n++] = {bytes_action.get(), OvExc_BytesWarning};
        OvRef filters(OvList_New(n));
        if (filters.get() == nullptr)
            return -1;
        OvObject *zero = OvInt_FromLong(0);
        if (zero == nullptr)
            return -1;
        OvRef hold_zero(zero);
        for (int i = 0; i < n; i++) {
            OvObject *f = OvTuple_Pack(5, rows[i].action, Ov_None, rows[i].category, Ov_None, zero);
            if (f == nullptr)
                return -1;
            // The list takes over the reference to the new tuple, so f must not be released here.
            OvList_SET_ITEM(filters.get(), i, f);
        }
        // The cache is set only once the list is complete; after an earlier failure it is still
        // null and the next call builds the list afresh.
        cached_filters = filters.release();
    }
    if (cached_once_registry == nullptr && (cached_once_registry = OvDict_New()) == nullptr)
        return -1;
    if (cached_default_action == nullptr &&
        (cached_default_action = OvString_InternFromString("default")) == nullptr)
        return -1;
    return 0;
}

// Returns None both when the warning was shown and when it was dropped, and null with an exception
// set when an action raised it or a step failed. A null or None registry means that no module
// registry remembers the warning.
OvObject *_OvWarnings_WarnExplicit(OvObject *category, OvObject *message, OvObject *filename,
                                   int lineno, OvObject *module, OvObject *registry,
                                   OvObject *source_line)
{
    if (registry != nullptr && registry != Ov_None && !OvDict_Check(registry)) {
        OvErr_SetString(OvExc_TypeError, "'registry' must be a dict or None");
        return nullptr;
    }
    bool have_registry = registry != nullptr && registry != Ov_None;

    // OvRef releases what it holds, so a borrowed module needs an extra reference, while
    // normalize_module already returns a new one.
    OvRef mod(module != nullptr ? (Ov_INCREF(module), module) : normalize_module(filename));
    if (mod.get() == nullptr)
        return nullptr;

    OvRef text, instance;
    // A Warning instance overrides the category argument with its own class, and its str() becomes
    // the text. Any other message is the text itself, and calling the category with it makes the
    // instance.
    int is_warning = OvObject_IsInstance(message, OvExc_Warning);
    if (is_warning < 0)
        return nullptr;
    if (is_warning) {
        text.reset(OvObject_Str(message));
        if (text.get() == nullptr)
            return nullptr;
        category = (OvObject *)Ov_TYPE(message);
        Ov_INCREF(message);
        instance.reset(message);
    } else {
        Ov_INCREF(message);
        text.reset(message);
        instance.reset(OvObject_CallFunctionObjArgs(category, message, nullptr));
        if (instance.get() == nullptr)
            return nullptr;
    }
    OvRef line(OvInt_FromLong(lineno));
    if (line.get() == nullptr)
        return nullptr;
    // With the line in the key, the same text from another line of the module counts as a new
    // warning.
    OvRef key(OvTuple_Pack(3, text.get(), category, line.get()));
    if (key.get() == nullptr)
        return nullptr;

    if (have_registry) {
        // This only looks; recording waits until the action is known, since "error" and "always"
        // leave no entry. A hit skips the filters altogether, so a changed filter has no effect on
        // a warning already recorded in this registry.
        int seen = already_warned(registry, key.get(), false);
        if (seen < 0)
            return nullptr;
        if (seen > 0)
            Ov_RETURN_NONE;
    }

    OvObject *item_raw;
    OvRef action(get_filter(category, text.get(), lineno, mod.get(), &item_raw));
    // Takes over the filter before the action is tested, so that every exit below releases it.
    // get_filter sets item_raw first of all, so it has a value even on failure.
    OvRef item(item_raw);
    if (action.get() == nullptr)
        return nullptr;

    // The warning isn't recorded before it is raised, so the next one like it raises again.
    if (action_is(action.get(), "error")) {
        OvErr_SetObject(category, instance.get());
        return nullptr;
    }
    if (!action_is(action.get(), "always")) {
        // Recorded even for "ignore", so repeats return at the early registry test without walking
        // the filters.
        if (have_registry && OvDict_SetItem(registry, key.get(), Ov_True) < 0)
            return nullptr;
        if (action_is(action.get(), "ignore"))
            Ov_RETURN_NONE;
        // Stays 0 for "default", whose repeats were already stopped by the three-part key. "once"
        // and "module" also look up a key without the line.
        int seen = 0;
        if (action_is(action.get(), "once")) {
            // Once per process: the once registry decides even when a module registry is
            // given (a module registry would make "once" act as "module").
            OvObject *once = get_once_registry();
            if (once == nullptr)
                return nullptr;
            seen = update_registry(once, text.get(), category);
        } else if (action_is(action.get(), "module")) {
            // Without a registry there is nothing to remember in, so "module" then shows the
            // warning each time.
            if (have_registry)
                seen = update_registry(registry, text.get(), category);
        } else if (!action_is(action.get(), "default")) {
            OvRef shown(item.get() != nullptr ? OvObject_Str(item.get())
                                            : OvString_FromString("None"));
            if (shown.get() == nullptr) {
                OvErr_Clear();
                shown.reset(OvString_FromString("???"));
                if (shown.get() == nullptr)
                    return nullptr;
            }
            OvErr_Format(OvExc_RuntimeError, "Unrecognized action (%s) in warnings.filters:\n %s",
                         OvString_AS_STRING(action.get()), OvString_AS_STRING(shown.get()));
            return nullptr;
        }
        if (seen < 0)
            return nullptr;
        if (seen > 0)
            Ov_RETURN_NONE;
    }
    if (show(instance.get(), category, filename, lineno, text.get(), source_line) < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

// Derives the place of the warning from the frame chosen by stack_level and leaves the decision to
// _OvWarnings_WarnExplicit. The message and category are borrowed.
OvObject *_OvWarnings_Warn(OvObject *message, OvObject *category, Ov_ssize_t stack_level)
{
    int lineno;
    OvObject *globals = context_globals(stack_level, &lineno);

    // Without globals (no frame and no sys yet) there is no registry to remember in.
    OvRef registry;
    OvRef module;
    if (globals != nullptr) {
        // The registry lives in the reported module's own globals and is made on its first
        // warning, so each module remembers its warnings separately.
        OvObject *reg = OvDict_GetItemString(globals, "__warningregistry__");
        if (reg == nullptr) {
            reg = OvDict_New();
            if (reg == nullptr)
                return nullptr;
            if (OvDict_SetItemString(globals, "__warningregistry__", reg) < 0) {
                Ov_DECREF(reg);
                return nullptr;
            }
            registry.reset(reg);
        } else {
            // The dictionary lends its entry, while a newly made registry above already comes with
            // a reference; both ways registry ends up owning one.
            Ov_INCREF(reg);
            registry.reset(reg);
        }
        OvObject *name = OvDict_GetItemString(globals, "__name__");
        if (name != nullptr) {
            Ov_INCREF(name);
            module.reset(name);
        }
    }
    // Covers both missing globals and globals without a __name__.
    if (module.get() == nullptr) {
        module.reset(OvString_FromString("<string>"));
        if (module.get() == nullptr)
            return nullptr;
    }
    // Needs the module settled first, since its name serves as the filename when there is no
    // usable __file__.
    OvRef filename(context_filename(globals, module.get()));
    if (filename.get() == nullptr)
        return nullptr;
    return _OvWarnings_WarnExplicit(category, message, filename.get(), lineno, module.get(),
                                    registry.get(), nullptr);
}

namespace {

// The category of warn(): a Warning instance's own class, else the one given (UserWarning
// when none is); it must derive from Warning. Borrowed, or null.
OvObject *get_category(OvObject *message, OvObject *category)
{
    int is_warning = OvObject_IsInstance(message, OvExc_Warning);
    if (is_warning < 0)
        return nullptr;
    // The class is borrowed from the message, so the result is valid only while the message lives.
    if (is_warning)
        category = (OvObject *)Ov_TYPE(message);
    else if (category == nullptr)
        category = OvExc_UserWarning;
    int ok = OvObject_IsSubclass(category, OvExc_Warning);
    if (ok < 0)
        return nullptr;
    if (ok == 0) {
        OvErr_SetString(OvExc_ValueError, "category is not a subclass of Warning");
        return nullptr;
    }
    return category;
}

OvObject *warnings_warn(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"message", "category", "stacklevel", nullptr};
    OvObject *message, *category = nullptr;
    Ov_ssize_t stack_level = 1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "O|On:warn", (char **)kwlist, &message,
                                     &category, &stack_level))
        return nullptr;
    // Checked before any frame is looked at, so a bad category leaves no __warningregistry__
    // behind.
    category = get_category(message, category);
    if (category == nullptr)
        return nullptr;
    return _OvWarnings_Warn(message, category, stack_level);
}

// The source line `lineno` through module_globals' __loader__.get_source(__name__). 0 with
// *line a new reference or null (no loader, no get_source, or no source), -1 on error.
int loader_source_line(OvObject *module_globals, int lineno, OvObject **line)
{
    *line = nullptr;
    // Globals that are no dict count as having no loader, so the warning goes on without a
    // supplied line.
    if (!OvDict_Check(module_globals))
        return 0;
    OvObject *loader = OvDict_GetItemString(module_globals, "__loader__");
    OvObject *module_name = OvDict_GetItemString(module_globals, "__name__");
    if (loader == nullptr || module_name == nullptr)
        return 0;
    // A loader without get_source is normal and its error is dropped, whereas an exception raised
    // by get_source itself is passed on.
    OvRef get_source(OvObject_GetAttrString(loader, "get_source"));
    if (get_source.get() == nullptr) {
        OvErr_Clear();
        return 0;
    }
    OvRef source(OvObject_CallFunctionObjArgs(get_source.get(), module_name, nullptr));
    if (source.get() == nullptr)
        return -1;
    if (source.get() == Ov_None)
        return 0;
    // Calls splitlines through the string type with the source as its argument, so a source that
    // is no string gives an error.
    OvRef lines(OvObject_CallMethod((OvObject *)&OvString_Type, "splitlines", "(O)",
                                    source.get()));
    if (lines.get() == nullptr)
        return -1;
    OvObject *item = OvList_GetItem(lines.get(), (Ov_ssize_t)lineno - 1);
    if (item == nullptr)
        return -1;
    // The item is borrowed from the list, which is released on return.
    Ov_INCREF(item);
    *line = item;
    return 0;
}

OvObject *warnings_warn_explicit(OvObject *, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"message", "category", "filename", "lineno",
                                   "module",  "registry", "module_globals", nullptr};
    OvObject *message, *category, *filename;
    int lineno;
    OvObject *module = nullptr, *registry = nullptr, *module_globals = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "OOOi|OOO:warn_explicit", (char **)kwlist,
                                     &message, &category, &filename, &lineno, &module,
                                     &registry, &module_globals))
        return nullptr;
    // Stays null without module_globals or a usable loader; show_warning then looks for the line
    // in the file itself.
    OvObject *line = nullptr;
    if (module_globals != nullptr && loader_source_line(module_globals, lineno, &line) < 0)
        return nullptr;
    OvRef hold(line);
    return _OvWarnings_WarnExplicit(category, message, filename, lineno, module, registry, line);
}

OvMethodDef warnings_functions[] = {
    {"warn", (OvCFunction)warnings_warn, METH_VARARGS | METH_KEYWORDS,
     "Issue a warning, or maybe ignore it or raise an exception."},
    {"warn_explicit", (OvCFunction)warnings_warn_explicit, METH_VARARGS | METH_KEYWORDS,
     "Low-level inferface to warnings functionality."},
    {nullptr, nullptr, 0, nullptr},
};

const char warnings_doc[] = "_warnings provides basic warning filtering support.\n"
                            "It is a helper module to speed up interpreter start-up.";

}  // namespace

// Does nothing unless the flag is set; otherwise returns -1 if the filters turn the warning into
// an exception, so callers must test the result.
int _OvWarnings_Porting(const char *text)
{
    if (!Ov_Ov3kWarningFlag)
        return 0;
    return OvErr_WarnEx(OvExc_DeprecationWarning, text, 1);
}

extern "C" {

OvObject *_OvWarnings_Init(void)
{
    // Must come before the table below, which copies the cached pointers.
    if (_OvWarnings_InitState() < 0)
        return nullptr;
    OvObject *m = Ov_InitModule4_64("_warnings", warnings_functions, warnings_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return nullptr;
    const struct {
        const char *name;
        OvObject *value;
    } attrs[] = {
        {"filters", cached_filters},
        {"once_registry", cached_once_registry},
        {"default_action", cached_default_action},
    };
    for (const auto &a : attrs) {
        // This reference is for the module; the cache keeps its own. Both then refer to the same
        // list, dict and string, so a change made in place through the module is seen here too.
        Ov_INCREF(a.value);
        if (OvModule_AddObject(m, a.name, a.value) < 0)
            return nullptr;
    }
    return m;
}

void init_warnings(void)
{
    (void)_OvWarnings_Init();
}

// A null category becomes RuntimeWarning in warn_text.
int OvErr_WarnEx(OvObject *category, const char *text, Ov_ssize_t stack_level)
{
    return warn_text(category, OvString_FromString(text), stack_level);
}

int OvErr_Warn(OvObject *category, const char *text)
{
    return OvErr_WarnEx(category, text, 1);
}

// Formats the message first; a failed format arrives in warn_text as null and gives -1.
int OvErr_WarnFormat(OvObject *category, Ov_ssize_t stack_level, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    OvObject *message = OvString_FromFormatV(format, va);
    va_end(va);
    return warn_text(category, message, stack_level);
}

// Uses the place the caller names, not a stack frame. A null module leaves mod empty, and
// _OvWarnings_WarnExplicit then derives it from the filename: "a.ov" gives "a".
int OvErr_WarnExplicit(OvObject *category, const char *text, const char *filename, int lineno,
                       const char *module, OvObject *registry)
{
    OvRef message(OvString_FromString(text));
    OvRef file(OvString_FromString(filename));
    if (message.get() == nullptr || file.get() == nullptr)
        return -1;
    OvRef mod;
    if (module != nullptr) {
        mod.reset(OvString_FromString(module));
        if (mod.get() == nullptr)
            return -1;
    }
    OvRef r(_OvWarnings_WarnExplicit(category != nullptr ? category : OvExc_RuntimeWarning,
                                   message.get(), file.get(), lineno, mod.get(), registry,
                                   nullptr));
    return r.get() == nullptr ? -1 : 0;
}

}  // extern "C"
