// The emitter table over the earlier BVH layout (up to four triangles a leaf).
#include "emitter_table_cases.h"
