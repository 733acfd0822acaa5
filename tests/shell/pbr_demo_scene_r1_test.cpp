// brickroom's textured scene on the earlier engine: finite after many frames.
#include "pbr_demo_scene_cases.h"
