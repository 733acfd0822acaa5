#pragma once

#include <glad/gl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace slv::test {

// Checks the memory barriers around image stores by the OpenGL rules, which
// llvmpipe does not need (it is coherent) but other drivers do. While an
// audit lives, the GL entry points that store into images, issue barriers or
// read textures go through it (the loader's function pointers are swapped for
// recording ones that forward to the real calls), so it sees every call the
// engine makes, in order, whoever makes it.
//
// A dispatch leaves every texture bound to an image unit its program writes
// waiting for four barriers, one per way of reading it; glMemoryBarrier clears
// the bits it names. A read that comes while its bit is still missing is a
// violation:
//   - a dispatch or draw whose program loads from the image:  SHADER_IMAGE_ACCESS
//   - a dispatch or draw whose program samples the texture:   TEXTURE_FETCH
//   - glGetTexImage, and glCopyImageSubData (for which OpenGL
//     names no bit; texture transfers are the nearest kind):  TEXTURE_UPDATE
//   - a draw into, glReadPixels or glBlitFramebuffer of a
//     framebuffer the texture is attached to:                 FRAMEBUFFER
// Only one audit may live at a time.
class ImageStoreAudit {
  public:
    ImageStoreAudit();
    ~ImageStoreAudit();
    ImageStoreAudit(const ImageStoreAudit&) = delete;
    ImageStoreAudit& operator=(const ImageStoreAudit&) = delete;

    // One line per read that came before its barrier.
    const std::vector<std::string>& violations() const { return violations_; }
    // The barrier bits still missing for `texture` since its last image store.
    GLbitfield missing_barriers(GLuint texture) const;
    // Every texture an audited dispatch stored into.
    const std::set<GLuint>& written_textures() const { return written_; }
    int dispatch_count() const { return dispatches_; }

    // What the recording entry points report (public for them only).
    void before_dispatch();
    void after_dispatch();
    void on_barrier(GLbitfield barriers);
    void before_draw();
    void before_texture_read(GLenum target, const char* call);
    void before_copy(GLuint source, GLenum source_target, GLuint destination,
                     GLenum destination_target);
    void before_framebuffer_read(GLenum framebuffer_binding, const char* call);

  private:
    // Textures the current program reads: through samplers (with the unit)
    // and through images (with the unit and whether it writes them).
    struct ProgramUse {
        std::vector<std::pair<GLuint, GLuint>> sampled;
        std::vector<std::pair<GLuint, GLuint>> loaded;
        std::vector<GLuint> stored;
    };
    ProgramUse current_program_use() const;
    void check_program_reads(const char* call);
    void require(GLuint texture, GLbitfield barrier, const std::string& what);

    std::map<GLuint, GLbitfield> missing_;
    std::set<GLuint> written_;
    std::vector<GLuint> storing_;  // the dispatch in flight
    std::vector<std::string> violations_;
    int dispatches_ = 0;
};

}  // namespace slv::test
