// Micro-benchmarks of the object core's hot paths: allocation, dict lookup, string hashing,
// small-int arithmetic, attribute lookup through the method cache, set membership, frame
// creation and line lookup; and the evaluation loop on hand-assembled code: a counting loop,
// calls of a one-argument built-in, attribute access, a method call, and calls of a function
// (every argument by position, a default filled in, a keyword argument). Built with
// `cmake --build build --target bench_core`; never run as a test.
#include <benchmark/benchmark.h>
#include "Orvane.h"
#include "internal/codebuilder.h"

namespace {

struct Env {
    Env()
    {
        interp = OvInterpreterState_New();
        tstate = OvThreadState_New(interp);
        OvThreadState_Swap(tstate);
        _Ov_ReadyTypes();
    }
    OvInterpreterState *interp;
    OvThreadState *tstate;
};

Env &env()
{
    static Env e;
    return e;
}

void BM_SmallAlloc(benchmark::State &state)
{
    env();
    // A live block keeps the arena from returning to the heap after every free.
    void *keep = OvObject_Malloc(48);
    for (auto _ : state) {
        void *p = OvObject_Malloc(48);
        benchmark::DoNotOptimize(p);
        OvObject_Free(p);
    }
    OvObject_Free(keep);
}
BENCHMARK(BM_SmallAlloc);

void BM_DictLookupStr(benchmark::State &state)
{
    env();
    OvObject *d = OvDict_New();
    OvObject *keys[64];
    for (int i = 0; i < 64; i++) {
        char name[16];
        OvOS_snprintf(name, sizeof(name), "key%d", i);
        keys[i] = OvString_InternFromString(name);
        OvDict_SetItem(d, keys[i], Ov_None);
    }
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OvDict_GetItem(d, keys[i++ & 63]));
    }
    for (OvObject *k : keys)
        Ov_DECREF(k);
    Ov_DECREF(d);
}
BENCHMARK(BM_DictLookupStr);

void BM_StringHash(benchmark::State &state)
{
    env();
    for (auto _ : state) {
        OvObject *s = OvString_FromStringAndSize("a moderately long attribute name", 32);
        benchmark::DoNotOptimize(OvObject_Hash(s));
        Ov_DECREF(s);
    }
}
BENCHMARK(BM_StringHash);

void BM_IntAdd(benchmark::State &state)
{
    env();
    OvObject *a = OvInt_FromLong(1000), *b = OvInt_FromLong(2000);
    for (auto _ : state) {
        OvObject *c = OvInt_Type.tp_as_number->nb_add(a, b);
        benchmark::DoNotOptimize(c);
        Ov_DECREF(c);
    }
    Ov_DECREF(a);
    Ov_DECREF(b);
}
BENCHMARK(BM_IntAdd);

void BM_ListAppend(benchmark::State &state)
{
    env();
    for (auto _ : state) {
        OvObject *l = OvList_New(0);
        for (int i = 0; i < 100; i++)
            OvList_Append(l, Ov_None);
        Ov_DECREF(l);
    }
}
BENCHMARK(BM_ListAppend);

// A method found on the type through the method cache and bound to the instance.
void BM_MethodLookup(benchmark::State &state)
{
    env();
    OvObject *l = OvList_New(0);
    OvObject *name = OvString_InternFromString("append");
    for (auto _ : state) {
        OvObject *m = OvObject_GetAttr(l, name);
        benchmark::DoNotOptimize(m);
        Ov_DECREF(m);
    }
    Ov_DECREF(name);
    Ov_DECREF(l);
}
BENCHMARK(BM_MethodLookup);

// An instance-dict attribute of an object of a class made by calling type: the type's MRO is
// searched (cached) for a data descriptor before the instance dict answers.
void BM_InstanceAttr(benchmark::State &state)
{
    env();
    OvObject *cls = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "C",
                                          (OvObject *)&OvBaseObject_Type);
    OvObject *obj = OvObject_CallObject(cls, nullptr);
    OvObject *name = OvString_InternFromString("x");
    OvObject_SetAttr(obj, name, Ov_None);
    for (auto _ : state) {
        OvObject *v = OvObject_GetAttr(obj, name);
        benchmark::DoNotOptimize(v);
        Ov_DECREF(v);
    }
    Ov_DECREF(name);
    Ov_DECREF(obj);
    Ov_DECREF(cls);
}
BENCHMARK(BM_InstanceAttr);

void BM_SetContains(benchmark::State &state)
{
    env();
    OvObject *set = OvSet_New(nullptr);
    OvObject *items[64];
    for (int i = 0; i < 64; i++) {
        items[i] = OvInt_FromLong(i * 7);
        OvSet_Add(set, items[i]);
    }
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(OvSet_Contains(set, items[i++ & 63]));
    for (OvObject *o : items)
        Ov_DECREF(o);
    Ov_DECREF(set);
}
BENCHMARK(BM_SetContains);

// A function call's frame: made and released in turn, so the code's cached record serves.
void BM_FrameNewRelease(benchmark::State &state)
{
    env();
    OvCodeBuilder b;
    b.varname("a");
    b.varname("b");
    b.op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE).flags(CO_FAST_LOCALS | CO_NEW_LOCALS);
    OvCodeObject *co = b.build();
    OvObject *globals = OvDict_New(), *builtins = OvDict_New();
    OvDict_SetItemString(globals, "__builtins__", builtins);
    Ov_DECREF(builtins);
    for (auto _ : state) {
        OvFrameObject *f = OvFrame_New(env().tstate, co, globals, nullptr);
        benchmark::DoNotOptimize(f);
        Ov_DECREF(f);
    }
    Ov_DECREF(globals);
    Ov_DECREF(co);
}
BENCHMARK(BM_FrameNewRelease);

// The line of an instruction near the end of a 200-line body.
void BM_Addr2Line(benchmark::State &state)
{
    env();
    OvCodeBuilder b;
    int c = b.constant(Ov_None);
    for (int line = 1; line <= 200; line++)
        b.line(line).op(LOAD_CONST, c).op(POP_TOP);
    b.op(LOAD_CONST, c).op(RETURN_VALUE);
    OvCodeObject *co = b.build();
    for (auto _ : state)
        benchmark::DoNotOptimize(OvCode_Addr2Line(co, 790));
    Ov_DECREF(co);
}
BENCHMARK(BM_Addr2Line);

// ---- The evaluation loop --------------------------------------------------------------------

constexpr int kLoopCount = 1000;

// A function body running `body` kLoopCount times:
//     i = kLoopCount
//     while i > 0: <body>; i -= 1
template <typename Body>
OvCodeObject *counted_loop(Body body)
{
    OvCodeBuilder b("loop", "bench.ov", 1);
    b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS);
    int i = b.varname("i");
    OvObject *count = OvInt_FromLong(kLoopCount), *zero = OvInt_FromLong(0),
             *one = OvInt_FromLong(1);
    int top = b.label(), out = b.label();
    b.op(LOAD_CONST, b.constant(count)).op(STORE_LOCAL, i);
    b.bind(top).op(LOAD_LOCAL, i).op(LOAD_CONST, b.constant(zero)).op(COMPARE_OP, OvCmp_GT);
    b.jump(POP_JUMP_IF_FALSE, out);
    body(b);
    b.op(LOAD_LOCAL, i).op(LOAD_CONST, b.constant(one)).op(INPLACE_SUBTRACT).op(STORE_LOCAL, i);
    b.jump(JUMP_ABSOLUTE, top);
    b.bind(out).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
    Ov_DECREF(count);
    Ov_DECREF(zero);
    Ov_DECREF(one);
    return b.build();
}

struct LoopEnv {
    OvObject *globals;
    LoopEnv()
    {
        env();
        _OvInt_Init();
        _OvFrame_Init();
        globals = OvDict_New();
        OvObject *builtins = OvDict_New();
        OvDict_SetItemString(globals, "__builtins__", builtins);
        Ov_DECREF(builtins);
    }
    ~LoopEnv() { Ov_DECREF(globals); }
};

void run_loop(benchmark::State &state, OvCodeObject *co, OvObject *globals)
{
    for (auto _ : state) {
        OvObject *r = OvEval_EvalCode(co, globals, nullptr);
        if (r == nullptr) {
            state.SkipWithError("the loop raised");
            OvErr_Clear();
            break;
        }
        Ov_DECREF(r);
    }
    state.SetItemsProcessed(state.iterations() * kLoopCount);
    Ov_DECREF(co);
}

// The loop alone: compare, jump, subtract, store.
void BM_EvalCountingLoop(benchmark::State &state)
{
    LoopEnv e;
    run_loop(state, counted_loop([](OvCodeBuilder &) {}), e.globals);
}
BENCHMARK(BM_EvalCountingLoop);

OvObject *bench_identity(OvObject *, OvObject *arg)
{
    Ov_INCREF(arg);
    return arg;
}
OvMethodDef bench_identity_def = {"ident", bench_identity, METH_O, nullptr};

// ident(i) for a one-argument built-in found in the globals.
void BM_EvalBuiltinOneArg(benchmark::State &state)
{
    LoopEnv e;
    OvObject *fn = OvCFunction_New(&bench_identity_def, nullptr);
    OvDict_SetItemString(e.globals, "ident", fn);
    Ov_DECREF(fn);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 b.op(LOAD_GLOBAL, b.name("ident")).op(LOAD_LOCAL, 0).op(CALL_FUNCTION, 1);
                 b.op(POP_TOP);
             }),
             e.globals);
}
BENCHMARK(BM_EvalBuiltinOneArg);

// m.x for a module attribute.
void BM_EvalAttribute(benchmark::State &state)
{
    LoopEnv e;
    OvObject *m = OvModule_New("m");
    OvObject *x = OvInt_FromLong(7);
    OvObject_SetAttrString(m, "x", x);
    OvDict_SetItemString(e.globals, "m", m);
    Ov_DECREF(x);
    Ov_DECREF(m);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 b.op(LOAD_GLOBAL, b.name("m")).op(LOAD_ATTR, b.name("x")).op(POP_TOP);
             }),
             e.globals);
}
BENCHMARK(BM_EvalAttribute);

// d.get(i) for a built-in method of a dict.
void BM_EvalMethodCall(benchmark::State &state)
{
    LoopEnv e;
    OvObject *d = OvDict_New();
    OvDict_SetItemString(e.globals, "d", d);
    Ov_DECREF(d);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 b.op(LOAD_GLOBAL, b.name("d")).op(LOAD_ATTR, b.name("get"));
                 b.op(LOAD_LOCAL, 0).op(CALL_FUNCTION, 1).op(POP_TOP);
             }),
             e.globals);
}
BENCHMARK(BM_EvalMethodCall);

// A function of two parameters, f(a, b=<default>): return a, stored in the globals as "f".
void define_function(OvObject *globals, bool with_default)
{
    OvCodeBuilder b("f", "bench.ov", 1);
    b.flags(CO_FAST_LOCALS | CO_NEW_LOCALS | CO_NO_FREE_VARS).argcount(2);
    b.varname("a");
    b.varname("b");
    b.op(LOAD_LOCAL, 0).op(RETURN_VALUE);
    OvCodeObject *co = b.build();
    OvObject *fn = OvFunction_New((OvObject *)co, globals);
    Ov_DECREF(co);
    if (with_default) {
        OvObject *defaults = OvTuple_Pack(1, Ov_None);
        OvFunction_SetDefaults(fn, defaults);
        Ov_DECREF(defaults);
    }
    OvDict_SetItemString(globals, "f", fn);
    Ov_DECREF(fn);
}

// f(i, i): every parameter given by position, no defaults; the loop's function fast path.
void BM_EvalFunctionCallFast(benchmark::State &state)
{
    LoopEnv e;
    define_function(e.globals, false);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 b.op(LOAD_GLOBAL, b.name("f")).op(LOAD_LOCAL, 0).op(LOAD_LOCAL, 0);
                 b.op(CALL_FUNCTION, 2).op(POP_TOP);
             }),
             e.globals);
}
BENCHMARK(BM_EvalFunctionCallFast);

// f(i) with b from the defaults.
void BM_EvalFunctionCallDefault(benchmark::State &state)
{
    LoopEnv e;
    define_function(e.globals, true);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 b.op(LOAD_GLOBAL, b.name("f")).op(LOAD_LOCAL, 0).op(CALL_FUNCTION, 1);
                 b.op(POP_TOP);
             }),
             e.globals);
}
BENCHMARK(BM_EvalFunctionCallDefault);

// f(i, b=i): one keyword argument bound by name.
void BM_EvalFunctionCallKeyword(benchmark::State &state)
{
    LoopEnv e;
    define_function(e.globals, true);
    run_loop(state, counted_loop([](OvCodeBuilder &b) {
                 OvObject *key = OvString_InternFromString("b");
                 b.op(LOAD_GLOBAL, b.name("f")).op(LOAD_LOCAL, 0);
                 b.op(LOAD_CONST, b.constant(key)).op(LOAD_LOCAL, 0);
                 b.op(CALL_FUNCTION, 1 | (1 << 8)).op(POP_TOP);
                 Ov_DECREF(key);
             }),
             e.globals);
}
BENCHMARK(BM_EvalFunctionCallKeyword);

}  // namespace

BENCHMARK_MAIN();
