// The parallel build against the one-thread and literal builds, for the
// earlier engine.
#include "bvh_parallel_test.cpp"
