// A library that test extension modules import, under names chosen by the build.
extern "C" __attribute__((visibility("default"))) int halvet_test_stub(void) { return 0; }
