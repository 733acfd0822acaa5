/*
 * Assembles a GL framebuffer from a layout, with the attachment textures created through the
 * resource manager and their ids kept in the returned record. The number of colour attachments is
 * checked before anything is created. If GL then finds the framebuffer incomplete, tear_down()
 * undoes the work and an empty record comes back.
 */
#include "resource/framebuffer_builder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/gl.h"
#include "util/logger.h"
#include "util/process_exit.h"

namespace slv {

ResourceManager::FramebufferResource FramebufferBuilder::build(ResourceManager& registry,
                                                               const FramebufferLayout& layout) {
    ResourceManager::FramebufferResource record;
    if (!within_attachment_limit_(layout.color_attachments.size())) {
        return record;
    }
    record.width = layout.width;
    record.height = layout.height;
    glGenFramebuffers(1, &record.id);
    glBindFramebuffer(GL_FRAMEBUFFER, record.id);

    // GL writes a new framebuffer's output to colour attachment 0 alone until told otherwise, so
    // each attachment point is collected for glDrawBuffers.
    std::vector<GLenum> draw_buffers;
    for (const TextureDescription& color : layout.color_attachments) {
        // The list's size before the push is the attachment's index, so the first goes to point 0,
        // the second to point 1, and shader outputs follow the layout's order.
        const auto point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(draw_buffers.size());
        record.color_attachments.push_back(attach_(registry, color, layout, point));
        draw_buffers.push_back(point);
    }
    if (layout.has_depth) {
        TextureDescription depth = layout.depth_attachment;
        // The layout's depth format is overridden because the attachment point below serves depth
        // and stencil together and needs a format with both.
        depth.format = TextureFormat::Depth24Stencil8;
        record.depth_attachment = attach_(registry, depth, layout, GL_DEPTH_STENCIL_ATTACHMENT);
    }
    // Without a colour attachment the draw buffers are left as they are.
    if (!draw_buffers.empty()) {
        glDrawBuffers(static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
    }

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        SLV_ERROR("Framebuffer is not complete!");
        // The textures are already registered, so dropping the record alone would leave them
        // without an owner that knows their ids.
        tear_down(registry, record);
        return {};
    }
    return record;
}

void FramebufferBuilder::tear_down(ResourceManager& registry,
                                   const ResourceManager::FramebufferResource& framebuffer) {
    for (const uint32_t color : framebuffer.color_attachments) {
        registry.destroy_texture(color);
    }
    // An id of 0 means that the layout had no depth attachment.
    if (framebuffer.depth_attachment != 0) {
        registry.destroy_texture(framebuffer.depth_attachment);
    }
    if (!ProcessExit::started()) {
        glDeleteFramebuffers(1, &framebuffer.id);
    }
}

bool FramebufferBuilder::within_attachment_limit_(size_t color_attachments) {
    GLint max_attachments = 0;
    GLint max_draw_buffers = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max_attachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max_draw_buffers);
    // Every colour attachment is also a draw buffer, so the smaller limit counts: with 32
    // attachments and 8 draw buffers, a ninth is refused.
    const auto limit = static_cast<size_t>(std::min(max_attachments, max_draw_buffers));
    if (color_attachments > limit) {
        SLV_ERROR("Too many color attachments: " + std::to_string(color_attachments) +
                  " (at most " + std::to_string(limit) + ")");
        return false;
    }
    return true;
}

// Acts on the framebuffer currently bound to GL_FRAMEBUFFER, so build() must bind it first. The
// layout's size replaces the description's own, which gives all attachments the same dimensions.
uint32_t FramebufferBuilder::attach_(ResourceManager& registry, const TextureDescription& desc,
                                     const FramebufferLayout& layout, uint32_t attachment_point) {
    TextureDescription sized = desc;
    sized.width = layout.width;
    sized.height = layout.height;
    const uint32_t texture = registry.create_texture(sized);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment_point, GL_TEXTURE_2D, texture, 0);
    return texture;
}

}  // namespace slv
