// The BVH benchmark of bvh_bench.cpp, compiled against the earlier engine
// (leaves of up to four triangles, unnormalised split cost, no Morton order).
#include "bvh_bench.cpp"
