// Analytic image tests of the shaders on the earlier engine revision (its
// two-buffer BVH layout, multi-triangle leaves and G-buffer image units).
#include "pbr_analytic_cases.h"
