// A run-time library for the binding test.
extern "C" __attribute__((visibility("default"))) int ProcTestAdd(int a, int b) { return a + b; }
