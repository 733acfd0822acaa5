// The emitter table over the current BVH layout (one triangle a leaf).
#include "emitter_table_cases.h"
