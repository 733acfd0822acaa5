// Light sampling image tests on the earlier engine revision (its two-buffer
// BVH layout and multi-triangle leaves).
#include "pbr_light_sampling_cases.h"
