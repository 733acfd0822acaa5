// Where rays start, on the current engine revision.
#include "pbr_ray_origin_cases.h"
