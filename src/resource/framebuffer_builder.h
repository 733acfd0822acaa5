#pragma once

#include "resource/resource_manager.h"

namespace slv {

// Builds and tears down framebuffers whose attachments are textures of the
// resource registry: the one place that creates a framebuffer, for the
// registry's create_framebuffer and so for the G-buffer pass.
class FramebufferBuilder {
  public:
    // Creates the framebuffer and its attachment textures (recorded in
    // `registry`), attaches colour attachment k at GL_COLOR_ATTACHMENTk and
    // the depth-stencil texture at GL_DEPTH_STENCIL_ATTACHMENT, draws into
    // every colour attachment and checks completeness. Returns the record to
    // keep, or one with id 0 after one error line (too many attachments,
    // incomplete), having destroyed whatever it made.
    static ResourceManager::FramebufferResource build(ResourceManager& registry,
                                                      const FramebufferLayout& layout);
    // Destroys the attachment textures through the registry, then the
    // framebuffer object.
    static void tear_down(ResourceManager& registry,
                          const ResourceManager::FramebufferResource& framebuffer);

  private:
    static bool within_attachment_limit_(size_t color_attachments);
    static uint32_t attach_(ResourceManager& registry, const TextureDescription& desc,
                            const FramebufferLayout& layout, uint32_t attachment_point);
};

}  // namespace slv
