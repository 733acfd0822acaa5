// The renderer of the earlier engine revision (the one brickroom links): the
// same cases, with G-buffer attachments 5 and 6 on image units 7 and 8 and
// two BVH buffers.
#include "renderer_frame_cases.h"
#include "renderer_lifecycle_cases.h"
#include "renderer_view_cases.h"
