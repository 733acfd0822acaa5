/*
 * Creates and owns a GL sampler object through the single name id_, where 0 means empty. create()
 * frees the old object before generating a new one, and a move or release_ownership() zeroes the
 * source, so two samplers do not delete the same object.
 */
#include "resource/sampler.h"

#include <utility>

#include "util/gl.h"
#include "util/logger.h"
#include "util/process_exit.h"

namespace slv {

namespace {

GLint magnification_filter(TextureFilter filter) {
    return filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
}

}  // namespace

Sampler::Sampler(Sampler&& other) noexcept : id_(other.id_) { other.id_ = 0; }

Sampler& Sampler::operator=(Sampler&& other) noexcept {
    if (&other != this) {
        // Frees the target's own object before its name is overwritten; the self check keeps this
        // from deleting the name about to be taken.
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

Sampler::~Sampler() { release(); }

bool Sampler::create(TextureFilter min, TextureFilter mag, TextureWrap wrap) {
    release();
    ProcessExit::watch();
    glGenSamplers(1, &id_);
    const auto gl_wrap = static_cast<GLint>(gl_texture_wrap(wrap));
    glSamplerParameteri(id_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(gl_texture_filter(min)));
    glSamplerParameteri(id_, GL_TEXTURE_MAG_FILTER, magnification_filter(mag));
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_S, gl_wrap);
    glSamplerParameteri(id_, GL_TEXTURE_WRAP_T, gl_wrap);
    return true;
}

void Sampler::bind(uint32_t unit) const {
    if (id_ == 0) {
        SLV_WARN("Attempting to bind invalid sampler");
        return;
    }
    glBindSampler(unit, id_);
}

void Sampler::unbind(uint32_t unit) { glBindSampler(unit, 0); }

// Once the process exits the object is left to the driver (util/process_exit.h).
void Sampler::release() {
    if (id_ != 0 && !ProcessExit::started()) {
        glDeleteSamplers(1, &id_);
    }
    // Cleared during exit as well, so the destructor finds nothing to do after an explicit
    // release().
    id_ = 0;
}

uint32_t Sampler::release_ownership() { return std::exchange(id_, 0); }

}  // namespace slv
