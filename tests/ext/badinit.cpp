// Test extension module whose init function makes no module.
extern "C" __attribute__((visibility("default"))) void initbadinit(void) {}
