// gleamroom's scene on the current engine: finite after many frames.
#include "pbr_demo_scene_cases.h"
