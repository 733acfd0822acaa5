#pragma once

// The glTF parser (Debian's tinygltf), configured the same way for every file
// that includes it; include this header, never <tiny_gltf.h> directly (the
// parser's classes change with these switches).
//   - No image decoding: the importer decodes images itself with stb_image,
//     after checking their size (the parser would decode whatever size an
//     image declares), and reads image files itself (relative to the file).
//   - No file system of its own: every file the parser reads goes through
//     the importer's callbacks (local regular files only, size-checked).
//   - No image writing (the importer writes nothing).
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>
