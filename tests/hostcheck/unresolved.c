/* A library that uses a function no library provides: the loader refuses it. */
extern int halvet_function_nobody_has(void);

__attribute__((visibility("default"))) int halvet_unresolved(void)
{
    return halvet_function_nobody_has();
}
