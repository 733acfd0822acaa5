// The ray tracer of the current engine revision.
#include "raytracer_cases.h"
