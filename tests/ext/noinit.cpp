// Test extension module without an init function.
extern "C" __attribute__((visibility("default"))) int noinit_marker(void) { return 1; }
