// The OBJ/MTL parser's implementation (Debian's tinyobjloader), compiled into
// the importer library (third-party code: built without the engine's warning
// flags, see cmake/Engine.cmake).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
