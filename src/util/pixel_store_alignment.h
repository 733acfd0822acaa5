#pragma once

#include "util/gl.h"

namespace slv {

// Sets a pixel-store alignment (GL_PACK_ALIGNMENT for read-backs,
// GL_UNPACK_ALIGNMENT for uploads) for as long as it lives and puts the
// previous value back afterwards. Rows of tightly packed 1-, 2- and 3-channel
// images need not be a multiple of four bytes, which the default alignment of
// 4 assumes: with it, OpenGL reads or writes past the end of such an image.
class PixelStoreAlignment {
  public:
    explicit PixelStoreAlignment(GLenum parameter, GLint alignment = 1) : parameter_(parameter) {
        glGetIntegerv(parameter_, &previous_);
        glPixelStorei(parameter_, alignment);
    }
    ~PixelStoreAlignment() { glPixelStorei(parameter_, previous_); }
    PixelStoreAlignment(const PixelStoreAlignment&) = delete;
    PixelStoreAlignment& operator=(const PixelStoreAlignment&) = delete;

  private:
    GLenum parameter_;
    GLint previous_ = 4;
};

}  // namespace slv
