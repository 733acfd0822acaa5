#pragma once

// The one way engine code reaches OpenGL: the loader generated at build time.
#include <glad/gl.h>
