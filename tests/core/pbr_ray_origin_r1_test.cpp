// Where rays start, on the earlier engine revision (its multi-triangle
// leaves and G-buffer image units).
#include "pbr_ray_origin_cases.h"
