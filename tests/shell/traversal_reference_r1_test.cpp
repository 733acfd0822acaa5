// The earlier engine's GPU traversal against the brute-force reference.
#include "traversal_reference_cases.h"
