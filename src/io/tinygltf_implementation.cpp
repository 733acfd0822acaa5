// The glTF parser's implementation, compiled into the importer library with
// the switches of io/gltf_library.h (third-party code: built without the
// engine's warning flags, see cmake/Engine.cmake).
#include <fstream>  // the parser's writer needs it even without its file system

#define TINYGLTF_IMPLEMENTATION
#include "io/gltf_library.h"
