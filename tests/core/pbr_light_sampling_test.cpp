// Light sampling image tests on the current engine revision.
#include "pbr_light_sampling_cases.h"
