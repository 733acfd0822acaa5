// The renderer of the current engine revision.
#include "renderer_frame_cases.h"
#include "renderer_lifecycle_cases.h"
#include "renderer_view_cases.h"
