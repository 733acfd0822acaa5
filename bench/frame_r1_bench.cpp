// The 800 x 800 frame rows of frame_bench.cpp, compiled against the earlier
// engine and the brickroom scene.
#include "frame_bench.cpp"
