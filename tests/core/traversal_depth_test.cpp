// Trees at the depth limit of the current engine's traversal.
#include "traversal_depth_cases.h"
