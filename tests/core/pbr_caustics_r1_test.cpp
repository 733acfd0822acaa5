// Caustics by light tracing, on the earlier engine revision.
#include "pbr_caustics_cases.h"
