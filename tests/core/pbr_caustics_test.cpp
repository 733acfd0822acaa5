// Caustics by light tracing, on the current engine revision.
#include "pbr_caustics_cases.h"
