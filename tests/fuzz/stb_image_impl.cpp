// The system's stb_image decoder, compiled here instead of linked from the
// prebuilt library so the sanitizers and the fuzzer's coverage instrument it.
// The executable's definitions take precedence over the shared library's for
// the engine's calls as well.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
