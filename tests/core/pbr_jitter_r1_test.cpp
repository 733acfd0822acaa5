// Sub-pixel jitter, on the earlier engine revision.
#include "pbr_jitter_cases.h"
