/* An embedding program that sees only the public header and the shared library: it parses a
   statement, turns the tree into a module, builds the symbol table, compiles and runs the
   code, and reads the grammar tables. Any step that goes wrong prints its name and fails. */
#include <stdio.h>
#include <string.h>
#include "Orvane.h"

/* Counts failed checks across both test functions; main turns any nonzero count into exit status
   1. */
static int failures;

/* Records a failure but returns normally, so a caller must still test for NULL before using the
   result it checked. */
static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        if (OvErr_Occurred())
            OvErr_Print();
        failures++;
    }
}

/* Follows one statement through each stage by hand. The module tree belongs to the arena, so the
   arena is freed only after the symbol table and the compiler have finished with it. */
static void compile_pipeline(void)
{
    OvParseErrorDetail err;
    int pflags = 0;
    OvNode *tree = OvParser_ParseStringFlagsFilenameEx("x = 1\n", "<embed>", &_OvParser_Grammar,
                                                       Ov_file_input, &err, &pflags);
    check(tree != NULL && tree->type == Ov_file_input, "parse");
    if (tree == NULL)
        return;
    OvArena *arena = OvArena_New();
    OvAST_mod mod = OvAST_FromNode(tree, NULL, "<embed>", arena);
    /* The later stages read only the module, so the parse tree can go here, even when the
       conversion failed. */
    OvNode_Free(tree);
    check(mod != NULL, "module from the tree");
    if (mod == NULL) {
        OvArena_Free(arena);
        return;
    }

    OvFutureFeatures *future = OvFuture_FromAST(mod, "<embed>");
    check(future != NULL && future->ff_features == 0, "future features");
    OvSymtable *st = OvSymtable_Build(mod, "<embed>", future);
    check(st != NULL, "symbol table");
    if (st != NULL) {
        OvSTEntryObject *top = OvSymtable_Lookup(st, mod);
        check(top != NULL && OvSTEntry_Check((OvObject *)top), "module entry");
        if (top != NULL) {
            OvObject *x = OvString_FromString("x");
            OvObject *y = OvString_FromString("y");
            check(OvST_GetScope(top, x) == 1, "x is local to the module scope");
            check(OvST_GetScope(top, y) == 0, "y is unknown");
            Ov_DECREF(x);
            Ov_DECREF(y);
            Ov_DECREF((OvObject *)top);
        }
        /* One byte past the module's address is a key no scope was entered under. The exception is
           examined only once the lookup has returned NULL. */
        check(OvSymtable_Lookup(st, (char *)mod + 1) == NULL &&
                  OvErr_ExceptionMatches(OvExc_KeyError),
              "an unknown scope is a KeyError");
        /* The KeyError was expected; left pending, it could be mistaken for an error of the
           compile step. */
        OvErr_Clear();
        OvSymtable_Free(st);
    }
    OvObject_Free(future);

    OvCodeObject *co = OvAST_Compile(mod, "<embed>", NULL, arena);
    check(co != NULL, "compile");
    if (co != NULL) {
        OvObject *globals = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", OvEval_GetBuiltins());
        /* One dictionary serves as both globals and locals, so the assignment to x lands where the
           lookup below finds it. */
        OvObject *result = OvEval_EvalCode(co, globals, globals);
        check(result == Ov_None, "run");
        Ov_XDECREF(result);
        /* This reference is borrowed: x is not released here and must not be used once globals is. */
        OvObject *x = OvDict_GetItemString(globals, "x");
        check(x != NULL && OvInt_Check(x) && OvInt_AsLong(x) == 1, "x is 1");
        Ov_DECREF(globals);
        Ov_DECREF((OvObject *)co);
    }
    OvArena_Free(arena);

    OvSymtable *st2 = Ov_SymtableString("def f(a): return a\n", "<embed>", Ov_file_input);
    check(st2 != NULL, "symbol table from source");
    OvSymtable_Free(st2);
}

static void grammar_tables(void)
{
    check(strcmp(OvGrammar_LabelText(&_OvParser_Grammar.labels.labels[22]), "NAME(def)") == 0,
          "label 22 reads NAME(def)");
    /* Nonterminal numbers start at 256, so type 300 sits at index 44 of the table. */
    OvDfa *d = OvGrammar_DfaForType(&_OvParser_Grammar, 300);
    check(d == &_OvParser_Grammar.dfas[300 - 256] && d->type == 300 &&
              strcmp(d->name, "async_stmt") == 0,
          "nonterminal 300 is async_stmt");
}

int main(void)
{
    /* Must be set before initialisation, which would otherwise import site. */
    Ov_NoSiteFlag = 1;
    Ov_Initialize();
    compile_pipeline();
    grammar_tables();
    Ov_Finalize();
    if (failures == 0)
        printf("compile pipeline: ok\n");
    return failures == 0 ? 0 : 1;
}
