#include "core/gbuffer.h"

#include <string>

#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

// Attachment 4 comes from the registry's short form, which filters linearly;
// that is harmless because it is only ever read as an r32ui image, never
// sampled. The others are nearest-filtered.
constexpr int kLinearAttachment = 4;

constexpr TextureFormat kAttachmentFormats[GBuffer::kColorAttachmentCount] = {
    TextureFormat::RGBA32F, TextureFormat::RG32F,   TextureFormat::RGBA8,   TextureFormat::RGBA32F,
    TextureFormat::R32F,    TextureFormat::RGBA32F, TextureFormat::RGBA32F,
};

uint32_t create_nearest_texture(uint32_t width, uint32_t height, TextureFormat format) {
    TextureDescription desc{};
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.filter = TextureFilter::Nearest;
    desc.wrap = TextureWrap::ClampToEdge;
    desc.generate_mipmaps = false;
    return ResourceManager::instance().create_texture(desc);
}

}  // namespace

GBuffer::GBuffer(uint32_t width, uint32_t height) : width_(width), height_(height) {}

GBuffer::~GBuffer() { release(); }

bool GBuffer::initialize() {
    if (initialized_) {
        SLV_WARN("GBuffer already initialized");
        return true;
    }
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    const bool complete = create_attachments_();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        SLV_ERROR("GBuffer framebuffer is not complete");
        // A failed attempt frees what it made, so a retry starts clean and
        // nothing is left for a destructor that only frees initialised passes.
        release_objects_();
        return false;
    }
    initialized_ = true;
    SLV_INFO("GBuffer initialized successfully");
    return true;
}

bool GBuffer::create_attachments_() {
    auto& resources = ResourceManager::instance();
    for (int k = 0; k < kColorAttachmentCount; ++k) {
        textures_[k] = k == kLinearAttachment
                           ? resources.create_texture(width_, height_, kAttachmentFormats[k])
                           : create_nearest_texture(width_, height_, kAttachmentFormats[k]);
    }
    GLenum draw_buffers[kColorAttachmentCount];
    for (int k = 0; k < kColorAttachmentCount; ++k) {
        const GLenum point = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, textures_[k], 0);
        draw_buffers[k] = point;
    }
    depth_texture_ = create_nearest_texture(width_, height_, TextureFormat::Depth24Stencil8);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                           depth_texture_, 0);
    glDrawBuffers(kColorAttachmentCount, draw_buffers);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GBuffer::render(const Scene& scene, const Shader& shader) {
    if (!initialized_) {
        SLV_ERROR("GBuffer not initialized");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    warnings_.next_round();
    shader.use();
    if (const auto& camera = scene.get_camera()) {
        shader.set_mat4("u_view", camera->get_view_matrix());
        shader.set_mat4("u_projection", camera->get_projection_matrix());
        draw_meshes_(scene, shader);
    } else {
        // Without a camera there is no view to draw; the cleared attachments
        // read as "nothing hit".
        SLV_ERROR("Scene has no camera");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A faulty mesh is met again every frame: its warning is logged when the
// fault appears at that position in the mesh list (or changes), not per frame.
void GBuffer::draw_meshes_(const Scene& scene, const Shader& shader) {
    const auto& materials = scene.get_materials();
    const auto& meshes = scene.get_meshes();
    for (size_t position = 0; position < meshes.size(); ++position) {
        const auto& mesh = meshes[position];
        const std::string at = "mesh " + std::to_string(position) + ": ";
        if (!mesh || !mesh->is_uploaded()) {
            if (warnings_.first_report(at + "not uploaded")) {
                SLV_WARN("Mesh not uploaded to GPU, skipping");
            }
            continue;
        }
        shader.set_mat4("u_model", mesh->get_transform());
        const uint32_t material_index = mesh->get_material();
        // An out-of-range index (or an empty material entry) sets nothing:
        // the mesh is drawn with the previous mesh's material uniforms.
        if (material_index < materials.size() && materials[material_index]) {
            set_material_uniforms_(shader, *materials[material_index], material_index);
        } else {
            const std::string warning = "Mesh material index " + std::to_string(material_index) +
                                        " names no material (" + std::to_string(materials.size()) +
                                        " in the scene), drawn with the previous material";
            if (warnings_.first_report(at + warning)) {
                SLV_WARN(warning);
            }
        }
        glBindVertexArray(mesh->get_vao());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh->get_indices().size()),
                       GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }
}

void GBuffer::set_material_uniforms_(const Shader& shader, const Material& material,
                                     uint32_t material_index) {
    shader.set_vec3("u_albedo", material.get_albedo());
    shader.set_float("u_metallic", material.get_metallic());
    shader.set_float("u_roughness", material.get_roughness());
    shader.set_uint("u_material_id", material_index);
    shader.set_float("u_ior", material.get_ior());
    shader.set_uint("u_material_type", static_cast<uint32_t>(material.get_type()));
    const auto albedo_map = material.get_texture(TextureSlot::Albedo);
    if (albedo_map && albedo_map->get_id() != 0) {
        albedo_map->bind(0);
        shader.set_int("u_albedo_map", 0);
        shader.set_int("u_has_albedo_map", 1);
    } else {
        shader.set_int("u_has_albedo_map", 0);
    }
}

uint32_t GBuffer::get_texture(int index) const {
    if (index < 0 || index >= kColorAttachmentCount) {
        SLV_ERROR("Invalid G-Buffer texture index");
        return 0;
    }
    return textures_[static_cast<size_t>(index)];
}

void GBuffer::get_dimensions(uint32_t& width, uint32_t& height) const {
    width = width_;
    height = height_;
}

void GBuffer::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    if (initialized_) {
        release();
        initialize();
    }
}

void GBuffer::release() {
    if (!initialized_) {
        return;
    }
    release_objects_();
    initialized_ = false;
    SLV_INFO("GBuffer released");
}

void GBuffer::release_objects_() {
    if (framebuffer_ != 0) {
        glDeleteFramebuffers(1, &framebuffer_);
        framebuffer_ = 0;
    }
    auto& resources = ResourceManager::instance();
    for (auto& texture : textures_) {
        if (texture != 0) {
            resources.destroy_texture(texture);
            texture = 0;
        }
    }
    if (depth_texture_ != 0) {
        resources.destroy_texture(depth_texture_);
        depth_texture_ = 0;
    }
}

}  // namespace slv
