// Sub-pixel jitter, on the current engine revision.
#include "pbr_jitter_cases.h"
