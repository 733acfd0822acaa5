#pragma once

#include "util/gl.h"

namespace slv {

// Image stores are incoherent: nothing after a dispatch sees what it stored
// until a memory barrier covers the way it reads. The images the ray tracer
// and the denoiser write are read in every way there is, so both issue all
// four after their dispatch (the table in shaders/README.md says who reads
// what):
//   - image loads in the next dispatch (the denoiser reads the traced image,
//     each trace its accumulation, each denoise its history);
//   - texture fetches (the screen blit samples the image it shows);
//   - texture transfers (glGetTexImage read-backs, the renderer's copy into a
//     caller's target, any glTexSubImage a caller makes);
//   - framebuffer access (a caller that attaches its target texture to a
//     framebuffer to blit or read its pixels).
inline constexpr GLbitfield kImageStoreBarriers =
    GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT;

// The light tracer's caustic splats are read in one way only: as an image,
// by the ray-tracing dispatch that follows (which takes and clears them, and
// issues kImageStoreBarriers for the next frame's light tracer).
inline constexpr GLbitfield kCausticSplatBarriers = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;

}  // namespace slv
