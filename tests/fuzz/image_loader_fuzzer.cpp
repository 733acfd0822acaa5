// Fuzzes Texture::load_from_file with arbitrary file contents (mutated PNG and
// JPEG files in the corpus, and formats it must refuse). The loader must
// either refuse the file or leave a texture whose size and format match the
// image, without a GL error, a memory fault, a leak or an allocation beyond
// the fuzzer's memory limit (files that declare huge sizes are refused before
// decoding). The decoder is compiled into this harness from the system's
// stb_image.h (see stb_image_impl.cpp), so the sanitizers and the fuzzer's
// coverage see inside it.
#include <cstdio>
#include <string>

#include <stb/stb_image.h>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "resource/image_file.h"
#include "resource/texture.h"
#include "support/gl_readback.h"

namespace {

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

GLint max_texture_size = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slv::fuzz::quiet_log();
    slv::fuzz::init_gl_or_die();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = slv::fuzz::scratch_directory() + "/image";
    SLV_FUZZ_CHECK(write_file(path, data, size));
    slv::Texture texture;
    const bool with_mipmaps = size % 2 == 1;
    if (!texture.load_from_file(path, with_mipmaps)) {
        SLV_FUZZ_CHECK(texture.get_id() == 0);
        return 0;
    }
    // Only a file the loader accepted goes to stbi_info: the loader's JPEG
    // segment check is what keeps the decoder's Huffman tables in bounds, and
    // stbi_info parses them too.
    int info_width = 0;
    int info_height = 0;
    int info_channels = 0;
    SLV_FUZZ_CHECK(stbi_info(path.c_str(), &info_width, &info_height, &info_channels) != 0);
    // An image OpenGL cannot hold, over the pixel budget or in a format the
    // engine does not take must be refused, not half-created.
    SLV_FUZZ_CHECK(info_width <= max_texture_size && info_height <= max_texture_size);
    SLV_FUZZ_CHECK(static_cast<uint64_t>(info_width) * static_cast<uint64_t>(info_height) <=
                   slv::ImageFile::kMaxPixels);
    const slv::ImageFormat format = slv::detect_image_format(data, size);
    SLV_FUZZ_CHECK(format == slv::ImageFormat::Png || format == slv::ImageFormat::Jpeg);
    SLV_FUZZ_CHECK(texture.get_id() != 0);
    SLV_FUZZ_CHECK(texture.get_width() == static_cast<uint32_t>(info_width));
    SLV_FUZZ_CHECK(texture.get_height() == static_cast<uint32_t>(info_height));
    SLV_FUZZ_CHECK(static_cast<int>(texture.get_format()) == info_channels - 1);
    SLV_FUZZ_CHECK(texture.has_mipmaps() == with_mipmaps);
    const glm::ivec3 gl_size = slv::test::texture_size(texture.get_id());
    SLV_FUZZ_CHECK(gl_size.x == info_width && gl_size.y == info_height);
    return 0;
}
