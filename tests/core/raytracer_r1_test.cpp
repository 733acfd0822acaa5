// The ray tracer of the earlier engine revision (the one brickroom links):
// G-buffer attachments 5 and 6 on image units 7 and 8, and two BVH buffers
// (nodes and 160-byte triangle records) on storage bindings 2 and 3.
#include "raytracer_cases.h"
