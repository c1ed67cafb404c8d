// A shared library that does nothing: the peer-check tests load it into a
// client, by LD_PRELOAD or at run time, as foreign code would be.
extern "C" int tarnwick_test_preload_marker() { return 42; }
