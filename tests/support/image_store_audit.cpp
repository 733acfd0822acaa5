/*
 * Tracks which textures hold image stores that no barrier has covered yet, and records reads that
 * come too early. The audited_* functions have GL's own signatures and no object, so they reach
 * the live audit through g_audit and the driver through g_real. A dispatch is checked before it
 * runs and marks the textures it stores into afterwards; a barrier clears bits in missing_; draws,
 * copies and read-backs go through require, which adds to violations_. Bound textures are looked
 * up in GL at the moment of each call, so the order of these steps matters.
 */
#include "support/image_store_audit.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/gl_readback.h"

namespace slv::test {

namespace {

// What one image store leaves owing. Adding a kind here also needs a case in barrier_name, whose
// default names the framebuffer bit.
constexpr GLbitfield kReadKinds = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                                  GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                                  GL_FRAMEBUFFER_BARRIER_BIT;

// Not owned. It is set before the hooks go in and cleared after they come out, because the
// recording functions use it without a null check.
ImageStoreAudit* g_audit = nullptr;

// The real entry points, called by the recording ones.
struct EntryPoints {
    PFNGLDISPATCHCOMPUTEPROC dispatch_compute = nullptr;
    PFNGLMEMORYBARRIERPROC memory_barrier = nullptr;
    PFNGLDRAWARRAYSPROC draw_arrays = nullptr;
    PFNGLDRAWELEMENTSPROC draw_elements = nullptr;
    PFNGLGETTEXIMAGEPROC get_tex_image = nullptr;
    PFNGLCOPYIMAGESUBDATAPROC copy_image_sub_data = nullptr;
    PFNGLREADPIXELSPROC read_pixels = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_framebuffer = nullptr;
};
// Filled by hook when an audit starts; the recording functions must not run before that.
EntryPoints g_real;

void GLAD_API_PTR audited_dispatch_compute(GLuint x, GLuint y, GLuint z) {
    // Checking before the real call and marking after it means a program that both loads and
    // stores an image is held to earlier dispatches' stores, not to its own.
    g_audit->before_dispatch();
    g_real.dispatch_compute(x, y, z);
    g_audit->after_dispatch();
}

// Barriers count whoever issues them. read_texture_bytes issues one of its own, so calling it
// while an audit lives clears the texture update bit for all textures.
void GLAD_API_PTR audited_memory_barrier(GLbitfield barriers) {
    g_real.memory_barrier(barriers);
    g_audit->on_barrier(barriers);
}

void GLAD_API_PTR audited_draw_arrays(GLenum mode, GLint first, GLsizei count) {
    g_audit->before_draw();
    g_real.draw_arrays(mode, first, count);
}

void GLAD_API_PTR audited_draw_elements(GLenum mode, GLsizei count, GLenum type,
                                        const void* indices) {
    g_audit->before_draw();
    g_real.draw_elements(mode, count, type, indices);
}

void GLAD_API_PTR audited_get_tex_image(GLenum target, GLint level, GLenum format, GLenum type,
                                        void* pixels) {
    g_audit->before_texture_read(target, "glGetTexImage");
    g_real.get_tex_image(target, level, format, type, pixels);
}

void GLAD_API_PTR audited_copy_image_sub_data(GLuint src, GLenum src_target, GLint src_level,
                                              GLint src_x, GLint src_y, GLint src_z, GLuint dst,
                                              GLenum dst_target, GLint dst_level, GLint dst_x,
                                              GLint dst_y, GLint dst_z, GLsizei width,
                                              GLsizei height, GLsizei depth) {
    g_audit->before_copy(src, src_target, dst, dst_target);
    g_real.copy_image_sub_data(src, src_target, src_level, src_x, src_y, src_z, dst, dst_target,
                               dst_level, dst_x, dst_y, dst_z, width, height, depth);
}

void GLAD_API_PTR audited_read_pixels(GLint x, GLint y, GLsizei width, GLsizei height,
                                      GLenum format, GLenum type, void* pixels) {
    g_audit->before_framebuffer_read(GL_READ_FRAMEBUFFER, "glReadPixels");
    g_real.read_pixels(x, y, width, height, format, type, pixels);
}

void GLAD_API_PTR audited_blit_framebuffer(GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1,
                                           GLint dst_x0, GLint dst_y0, GLint dst_x1, GLint dst_y1,
                                           GLbitfield mask, GLenum filter) {
    // A blit reads one framebuffer and writes the other, and both accesses need the framebuffer
    // barrier.
    g_audit->before_framebuffer_read(GL_READ_FRAMEBUFFER, "glBlitFramebuffer");
    g_audit->before_framebuffer_read(GL_DRAW_FRAMEBUFFER, "glBlitFramebuffer");
    g_real.blit_framebuffer(src_x0, src_y0, src_x1, src_y1, dst_x0, dst_y0, dst_x1, dst_y1, mask,
                            filter);
}

// Swaps the loader's pointer for the recording one and keeps the real one.
template <typename Pointer>
void hook(Pointer& loader_entry, Pointer& real, Pointer audited) {
    // The real pointer must be saved before it is overwritten; otherwise the recording function
    // would call itself without end.
    real = loader_entry;
    loader_entry = audited;
}

const char* barrier_name(GLbitfield barrier) {
    switch (barrier) {
        case GL_SHADER_IMAGE_ACCESS_BARRIER_BIT:
            return "GL_SHADER_IMAGE_ACCESS_BARRIER_BIT";
        case GL_TEXTURE_FETCH_BARRIER_BIT:
            return "GL_TEXTURE_FETCH_BARRIER_BIT";
        case GL_TEXTURE_UPDATE_BARRIER_BIT:
            return "GL_TEXTURE_UPDATE_BARRIER_BIT";
        default:
            return "GL_FRAMEBUFFER_BARRIER_BIT";
    }
}

// The texture binding a sampler type reads, or 0 for other types.
GLenum sampler_binding(GLenum type) {
    // The integer variants are separate types in GL and need their own cases. A sampler type
    // missing here returns 0, and current_program_use then passes over it.
    switch (type) {
        case GL_SAMPLER_2D:
        case GL_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_2D:
            return GL_TEXTURE_BINDING_2D;
        case GL_SAMPLER_2D_ARRAY:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
            return GL_TEXTURE_BINDING_2D_ARRAY;
        default:
            return 0;
    }
}

bool is_image_type(GLenum type) {
    // As with samplers, an image type must be listed to be audited.
    switch (type) {
        case GL_IMAGE_2D:
        case GL_INT_IMAGE_2D:
        case GL_UNSIGNED_INT_IMAGE_2D:
        case GL_IMAGE_2D_ARRAY:
        case GL_INT_IMAGE_2D_ARRAY:
        case GL_UNSIGNED_INT_IMAGE_2D_ARRAY:
            return true;
        default:
            return false;
    }
}

GLuint texture_on_unit(GLuint unit, GLenum binding) {
    return static_cast<GLuint>(binding_on_unit(unit, binding));
}

// The textures attached to the framebuffer bound to `target`.
std::vector<GLuint> attached_textures(GLenum target) {
    GLint framebuffer = 0;
    glGetIntegerv(
        target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING,
        &framebuffer);
    std::vector<GLuint> textures;
    // The default framebuffer has no textures attached, and asking it about GL_COLOR_ATTACHMENT0
    // would raise a GL error.
    if (framebuffer == 0) {
        return textures;
    }
    GLint colour_attachments = 0;
    // The number of colour attachments depends on the driver, so it is asked for rather than
    // assumed.
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &colour_attachments);
    std::vector<GLenum> attachments = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
    for (GLint i = 0; i < colour_attachments; ++i) {
        attachments.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
    }
    for (GLenum attachment : attachments) {
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(target, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Empty points and renderbuffers are passed over: image stores go to textures, and a
        // renderbuffer's name could equal that of an unrelated texture.
        if (type == GL_TEXTURE) {
            GLint name = 0;
            glGetFramebufferAttachmentParameteriv(target, attachment,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            textures.push_back(static_cast<GLuint>(name));
        }
    }
    return textures;
}

}  // namespace

ImageStoreAudit::ImageStoreAudit() {
    // A second audit must not hook: g_real would then hold the recording functions, and each would
    // forward to itself. It reports a failure and stays inert.
    if (g_audit != nullptr) {
        ADD_FAILURE() << "only one ImageStoreAudit may live at a time";
        return;
    }
    g_audit = this;
    hook(glad_glDispatchCompute, g_real.dispatch_compute, &audited_dispatch_compute);
    hook(glad_glMemoryBarrier, g_real.memory_barrier, &audited_memory_barrier);
    hook(glad_glDrawArrays, g_real.draw_arrays, &audited_draw_arrays);
    hook(glad_glDrawElements, g_real.draw_elements, &audited_draw_elements);
    hook(glad_glGetTexImage, g_real.get_tex_image, &audited_get_tex_image);
    hook(glad_glCopyImageSubData, g_real.copy_image_sub_data, &audited_copy_image_sub_data);
    hook(glad_glReadPixels, g_real.read_pixels, &audited_read_pixels);
    hook(glad_glBlitFramebuffer, g_real.blit_framebuffer, &audited_blit_framebuffer);
}

ImageStoreAudit::~ImageStoreAudit() {
    // True for an inert second audit, which must leave the first one's hooks in place.
    if (g_audit != this) {
        return;
    }
    glad_glDispatchCompute = g_real.dispatch_compute;
    glad_glMemoryBarrier = g_real.memory_barrier;
    glad_glDrawArrays = g_real.draw_arrays;
    glad_glDrawElements = g_real.draw_elements;
    glad_glGetTexImage = g_real.get_tex_image;
    glad_glCopyImageSubData = g_real.copy_image_sub_data;
    glad_glReadPixels = g_real.read_pixels;
    glad_glBlitFramebuffer = g_real.blit_framebuffer;
    g_audit = nullptr;
}

// Returns 0 both for a texture never stored into and for one whose bits are all cleared, since
// on_barrier erases entries that reach zero.
GLbitfield ImageStoreAudit::missing_barriers(GLuint texture) const {
    const auto found = missing_.find(texture);
    return found == missing_.end() ? 0 : found->second;
}

// Walks the active uniforms of the program in use. The value of a sampler or image uniform is a
// unit number, and the texture bound to that unit is what the program will touch. Uniforms the
// linker dropped as unused are not active, so a texture merely bound is not counted.
ImageStoreAudit::ProgramUse ImageStoreAudit::current_program_use() const {
    ProgramUse use;
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
        return use;
    }
    const auto name = static_cast<GLuint>(program);
    GLint uniforms = 0;
    GLint longest_name = 0;
    glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &uniforms);
    glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest_name);
    std::vector<GLchar> uniform_name(static_cast<size_t>(longest_name) + 1);
    for (GLint i = 0; i < uniforms; ++i) {
        GLint size = 0;
        GLenum type = GL_NONE;
        glGetActiveUniform(name, static_cast<GLuint>(i), static_cast<GLsizei>(uniform_name.size()),
                           nullptr, &size, &type, uniform_name.data());
        const GLenum binding = sampler_binding(type);
        if (binding == 0 && !is_image_type(type)) {
            continue;
        }
        GLint unit = 0;
        // Works for units set by glUniform1i and for those given by layout(binding = N), as the
        // latter is just the uniform's initial value.
        glGetUniformiv(name, glGetUniformLocation(name, uniform_name.data()), &unit);
        const auto u = static_cast<GLuint>(unit);
        // With a sampler2D uniform set to 3, this records the 2D texture bound on unit 3, paired
        // with the 3 for the message.
        if (binding != 0) {
            use.sampled.emplace_back(texture_on_unit(u, binding), u);
            continue;
        }
        GLint texture = 0;
        GLint access = GL_READ_ONLY;
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, u, &texture);
        // The access given to glBindImageTexture decides, not the shader's readonly or writeonly.
        // A GL_READ_WRITE binding passes both tests below and is listed as loaded and as stored.
        glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, u, &access);
        if (access != GL_WRITE_ONLY) {
            use.loaded.emplace_back(static_cast<GLuint>(texture), u);
        }
        if (access != GL_READ_ONLY) {
            use.stored.push_back(static_cast<GLuint>(texture));
        }
    }
    return use;
}

void ImageStoreAudit::check_program_reads(const char* call) {
    const ProgramUse use = current_program_use();
    for (const auto& [texture, unit] : use.sampled) {
        require(texture, GL_TEXTURE_FETCH_BARRIER_BIT,
                std::string(call) + " samples it on texture unit " + std::to_string(unit));
    }
    for (const auto& [texture, unit] : use.loaded) {
        require(texture, GL_SHADER_IMAGE_ACCESS_BARRIER_BIT,
                std::string(call) + " loads it on image unit " + std::to_string(unit));
    }
    // Kept for after_dispatch, which marks these textures once the real call has been made.
    storing_ = use.stored;
}

void ImageStoreAudit::before_dispatch() { check_program_reads("glDispatchCompute"); }

void ImageStoreAudit::after_dispatch() {
    for (GLuint texture : storing_) {
        // Zero means that no texture was bound to the image unit.
        if (texture != 0) {
            // Assigned rather than combined: a new store owes all four barriers again, even if an
            // earlier one had some bits cleared.
            missing_[texture] = kReadKinds;
            written_.insert(texture);
        }
    }
    storing_.clear();
    ++dispatches_;
}

void ImageStoreAudit::on_barrier(GLbitfield barriers) {
    // A memory barrier is not tied to one texture, so the bits go from all entries. A barrier with
    // the image access and texture fetch bits leaves an entry owing texture update and
    // framebuffer; clearing those as well erases it. Erasing yields the next iterator, so the loop
    // has no increment of its own.
    for (auto it = missing_.begin(); it != missing_.end();) {
        it->second &= ~barriers;
        it = it->second == 0 ? missing_.erase(it) : std::next(it);
    }
}

void ImageStoreAudit::before_draw() {
    check_program_reads("a draw");
    storing_.clear();  // the engine's raster programs store no images
    // Drawing into an attached texture is an access to it as well, so an earlier image store must
    // be covered first.
    for (GLuint texture : attached_textures(GL_DRAW_FRAMEBUFFER)) {
        require(texture, GL_FRAMEBUFFER_BARRIER_BIT, "a draw into its framebuffer");
    }
}

void ImageStoreAudit::before_texture_read(GLenum target, const char* call) {
    const GLenum binding =
        target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_2D;
    GLint active = GL_TEXTURE0;
    // glGetTexImage names only a target and reads what the active unit has bound there. The enum
    // is turned into an index: GL_TEXTURE3 - GL_TEXTURE0 gives 3.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    require(texture_on_unit(static_cast<GLuint>(active - GL_TEXTURE0), binding),
            GL_TEXTURE_UPDATE_BARRIER_BIT, call);
}

void ImageStoreAudit::before_copy(GLuint source, GLenum source_target, GLuint destination,
                                  GLenum destination_target) {
    // Renderbuffers have names of their own, so renderbuffer 5 must not be looked up as texture 5.
    if (source_target != GL_RENDERBUFFER) {
        require(source, GL_TEXTURE_UPDATE_BARRIER_BIT, "glCopyImageSubData from it");
    }
    if (destination_target != GL_RENDERBUFFER) {
        require(destination, GL_TEXTURE_UPDATE_BARRIER_BIT, "glCopyImageSubData into it");
    }
}

void ImageStoreAudit::before_framebuffer_read(GLenum target, const char* call) {
    for (GLuint texture : attached_textures(target)) {
        require(texture, GL_FRAMEBUFFER_BARRIER_BIT, std::string(call) + " of its framebuffer");
    }
}

void ImageStoreAudit::require(GLuint texture, GLbitfield barrier, const std::string& what) {
    // Looking up a bit does not clear it, so a second early read adds a second line. Texture 0
    // passes because after_dispatch never enters it. A line reads like "texture 7: glGetTexImage
    // before a barrier with GL_TEXTURE_UPDATE_BARRIER_BIT".
    if ((missing_barriers(texture) & barrier) != 0) {
        violations_.push_back("texture " + std::to_string(texture) + ": " + what +
                              " before a barrier with " + barrier_name(barrier));
    }
}

}  // namespace slv::test
