// Analytic image tests of the shaders on the current engine revision.
#include "pbr_analytic_cases.h"
