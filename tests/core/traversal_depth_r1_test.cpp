// Trees at the depth limit of the earlier engine's traversal.
#include "traversal_depth_cases.h"
