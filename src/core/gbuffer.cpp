/*
 * Rasterises the scene's meshes into a set of screen-sized textures for later passes. One table of
 * formats drives the creation of the framebuffer, whose texture names are then copied out for
 * readers. Initialisation must succeed before rendering draws anything. A change of size rebuilds
 * the framebuffer, so texture names fetched earlier must be fetched again.
 */
#include "core/gbuffer.h"

#include <string>

#include "core/pixel_jitter.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

// Format and filter of one colour attachment; its position in kAttachments is the attachment's
// number.
struct Attachment {
    TextureFormat format;
    TextureFilter filter;
};

// Attachment 4 filters linearly, which is harmless because it is only ever
// read as an r32ui image, never sampled. The others are nearest-filtered.
constexpr Attachment kAttachments[GBuffer::kColorAttachmentCount] = {
    {TextureFormat::RGBA32F, TextureFilter::Nearest},
    {TextureFormat::RG32F, TextureFilter::Nearest},
    {TextureFormat::RGBA8, TextureFilter::Nearest},
    {TextureFormat::RGBA32F, TextureFilter::Nearest},
    {TextureFormat::R32F, TextureFilter::Linear},
    {TextureFormat::RGBA32F, TextureFilter::Nearest},
    {TextureFormat::RGBA32F, TextureFilter::Nearest},
};

TextureDescription attachment_description(TextureFormat format, TextureFilter filter) {
    TextureDescription desc{};
    desc.format = format;
    desc.filter = filter;
    desc.wrap = TextureWrap::ClampToEdge;
    // Each attachment has a single level, since rendering fills only that one and nothing here
    // would refresh smaller levels.
    desc.generate_mipmaps = false;
    return desc;
}

FramebufferLayout gbuffer_layout(uint32_t width, uint32_t height) {
    FramebufferLayout layout;
    layout.width = width;
    layout.height = height;
    // The order of the pushes decides the attachment numbers, so reordering kAttachments also
    // changes what get_texture(index) returns and which output of the program lands where.
    for (const Attachment& attachment : kAttachments) {
        layout.color_attachments.push_back(
            attachment_description(attachment.format, attachment.filter));
    }
    layout.has_depth = true;
    layout.depth_attachment =
        attachment_description(TextureFormat::Depth24Stencil8, TextureFilter::Nearest);
    return layout;
}

}  // namespace

// Only stores the size. GL objects are made in initialize(), so a GBuffer can be constructed
// before there is a context.
GBuffer::GBuffer(uint32_t width, uint32_t height) : width_(width), height_(height) {}

GBuffer::~GBuffer() { release(); }

bool GBuffer::initialize() {
    // A second call keeps the existing framebuffer and counts as success. This is why resize() has
    // to release first: otherwise it would stop here with the old size.
    if (initialized_) {
        SLV_WARN("GBuffer already initialized");
        return true;
    }
    auto& resources = ResourceManager::instance();
    framebuffer_ = FramebufferHandle(resources.create_framebuffer(gbuffer_layout(width_, height_)));
    if (!framebuffer_) {
        // The builder freed what it made, so a retry starts clean.
        SLV_ERROR("GBuffer framebuffer is not complete");
        return false;
    }
    const ResourceManager::FramebufferResource* record =
        resources.find_framebuffer(framebuffer_.get());
    for (int k = 0; k < kColorAttachmentCount; ++k) {
        textures_[k] = record->color_attachments[static_cast<size_t>(k)];
    }
    depth_texture_ = record->depth_attachment;
    // Set only once the framebuffer and the copied names are in place, so after a failure render()
    // refuses to draw and release() has nothing to do.
    initialized_ = true;
    SLV_INFO("GBuffer initialized successfully");
    return true;
}

void GBuffer::render(const Scene& scene, const Shader& shader) {
    if (!initialized_) {
        SLV_ERROR("GBuffer not initialized");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    // Zero also suits attachment 4, which is read as unsigned integers: the bit pattern of 0.0 is
    // the integer 0.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // The nearest surface wins. At equal depth the fragment drawn first stays, so the order of the
    // mesh list decides between coinciding surfaces.
    glDepthFunc(GL_LESS);
    warnings_.next_round();
    shader.use();
    if (const auto& camera = scene.get_camera()) {
        shader.set_mat4("u_view", camera->get_view_matrix());
        // The jitter is in pixels, so the render size goes along to scale it. Normalised device
        // coordinates span 2 across the width, so half a pixel at width 800 is 0.5 * 2 / 800 =
        // 0.00125.
        shader.set_mat4("u_projection", PixelJitter::shift(camera->get_projection_matrix(), jitter_,
                                                           width_, height_));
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
        // Prefixes the filter's keys but not the logged text, so two meshes with the same fault
        // are reported separately.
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
            // The index and the material count are part of the key. If mesh 3 goes from index 7 to
            // index 9 in a scene of 5 materials, the key differs and the warning is logged anew.
            const std::string warning = "Mesh material index " + std::to_string(material_index) +
                                        " names no material (" + std::to_string(materials.size()) +
                                        " in the scene), drawn with the previous material";
            if (warnings_.first_report(at + warning)) {
                SLV_WARN(warning);
            }
        }
        glBindVertexArray(mesh->get_vao());
        // The count comes from the mesh's CPU-side index list while the indices themselves come
        // from the element buffer recorded in the vertex array, so the list must still match what
        // was uploaded. The null pointer is an offset of 0 into that buffer.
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
    // This is the position in the scene's material list, so the value written for a pixel is only
    // meaningful against the same list in the same order.
    shader.set_uint("u_material_id", material_index);
    shader.set_float("u_ior", material.get_ior());
    shader.set_uint("u_material_type", static_cast<uint32_t>(material.get_type()));
    const auto albedo_map = material.get_texture(TextureSlot::Albedo);
    // A texture object with id 0 has no GL texture behind it, so it is treated like a missing map
    // and the shader is told to do without.
    if (albedo_map && albedo_map->get_id() != 0) {
        albedo_map->bind(0);
        shader.set_int("u_albedo_map", 0);
        shader.set_int("u_has_albedo_map", 1);
    } else {
        // Uniforms keep their values between draws. Without this reset, a mesh with no map would
        // be shaded with the map of the mesh drawn before it.
        shader.set_int("u_has_albedo_map", 0);
    }
}

uint32_t GBuffer::get_texture(int index) const {
    if (index < 0 || index >= kColorAttachmentCount) {
        SLV_ERROR("Invalid G-Buffer texture index");
        return 0;
    }
    // Before initialize() and after release() the names are 0, so a valid index can also return 0,
    // without an error.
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
    // The new size is stored first because initialize() builds from these members. On a GBuffer
    // not yet initialised, this is all that happens, and the later initialize() uses the new size.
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

// Resetting the handle gives up the framebuffer together with the attachments it owns. The copied
// names would then refer to deleted textures, so they are zeroed with it.
void GBuffer::release_objects_() {
    framebuffer_.reset();
    textures_.fill(0);
    depth_texture_ = 0;
}

}  // namespace slv
