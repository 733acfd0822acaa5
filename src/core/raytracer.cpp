#include "core/raytracer.h"

#include <algorithm>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "core/gbuffer.h"
#include "core/image_store_barriers.h"
#include "core/pixel_jitter.h"
#include "core/tracing_program_variants.h"
#include "resource/buffer.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/revision.h"

namespace slv {
namespace {

// Storage-buffer binding points of the ray-tracing program.
constexpr GLuint kBvhNodeBinding = 2;
constexpr GLuint kBvhTriangleBinding = 3;
constexpr GLuint kBvhAttributeBinding = 4;  // current engine only

constexpr GLuint kOutputImageUnit = 3;
constexpr GLuint kAccumulationImageUnit = 4;

// A G-buffer attachment the program reads as an image.
struct GBufferImage {
    int attachment;
    GLuint unit;
    GLenum format;
};

// In binding order. Attachment 4 holds 32-bit texels the program reads as
// unsigned integers; attachment 2 is raster-only and not bound. The earlier
// engine keeps attachments 5 and 6 on units 7 and 8.
constexpr GBufferImage kGBufferImages[] = {
    {0, 0, GL_RGBA32F},
    {1, 1, GL_RG32F},
    {3, 5, GL_RGBA32F},
    {4, 6, GL_R32UI},
    {5, kEarlierRevision ? 7u : 2u, GL_RGBA32F},
    {6, kEarlierRevision ? 8u : 7u, GL_RGBA32F},
};
// The caustic splats take the unit after the G-buffer's.
constexpr GLint kImageUnitsNeeded = CausticPass::kSplatImageUnit + 1;

// The earlier engine uploads its BVH into two buffers, the current one into
// three. A template keeps the call of the other revision's signature out of
// the build.
template <typename Hierarchy>
bool upload_hierarchy(Hierarchy& bvh, Buffer& nodes, Buffer& triangles, Buffer& attributes) {
    if constexpr (kEarlierRevision) {
        (void)attributes;
        return bvh.upload_to_gpu(nodes, triangles);
    } else {
        return bvh.upload_to_gpu(nodes, triangles, attributes);
    }
}

TextureHandle create_accumulation_texture(uint32_t width, uint32_t height) {
    return TextureHandle(
        ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F));
}

uint32_t work_groups(uint32_t pixels) {
    return (pixels + RayTracer::kWorkGroupSize - 1) / RayTracer::kWorkGroupSize;
}

bool has_dielectrics(const std::vector<GPUMaterial>& records) {
    return std::any_of(records.begin(), records.end(), [](const GPUMaterial& record) {
        return record.type == static_cast<int32_t>(MaterialType::Dielectric);
    });
}

}  // namespace

RayTracer::RayTracer(uint32_t width, uint32_t height, const RayTracerConfig& config)
    : width_(width), height_(height), config_(config) {}

RayTracer::~RayTracer() { release(); }

bool RayTracer::initialize(const std::shared_ptr<Shader>& shader) {
    if (initialized_) {
        SLV_WARN("RayTracer already initialized");
        return true;
    }
    GLint image_units = 0;
    glGetIntegerv(GL_MAX_IMAGE_UNITS, &image_units);
    if (image_units < kImageUnitsNeeded) {
        SLV_ERROR("Ray tracing needs " + std::to_string(kImageUnitsNeeded) +
                  " image units, this OpenGL offers " + std::to_string(image_units));
        return false;
    }
    // Without its queue the program would take the same pixel for ever.
    if (!pixel_queue_.create()) {
        return false;
    }
    shader_ = shader;
    accumulation_texture_ = create_accumulation_texture(width_, height_);
    scene_data_.create();
    if (config_.use_bvh) {
        bvh_ = std::make_unique<BVH>();
    }
    initialized_ = true;
    SLV_INFO("RayTracer initialized successfully");
    return true;
}

// What the GPU held goes with its objects: a re-initialised tracer uploads
// scene data and builds every texture array again, whatever the hashes say.
void RayTracer::release() {
    if (!initialized_) {
        return;
    }
    program_variants_.reset();
    traced_program_ = nullptr;
    pixel_queue_.release();
    accumulation_texture_.reset();
    texture_arrays_.release();
    scene_data_.release();
    release_bvh_buffers_();
    bvh_.reset();
    bvh_ready_ = false;
    emitter_table_.release();
    emitter_table_stale_ = true;
    environment_map_.release();
    caustics_.release();
    initialized_ = false;
    SLV_INFO("RayTracer released");
}

void RayTracer::release_bvh_buffers_() {
    bvh_node_texels_.reset();
    bvh_triangle_texels_.reset();
    bvh_attribute_texels_.reset();
    bvh_node_buffer_.reset();
    bvh_triangle_buffer_.reset();
    bvh_attribute_buffer_.reset();
}

bool RayTracer::rebuild_bvh(const Scene& scene) {
    if (!config_.use_bvh) {
        SLV_WARN("BVH is disabled in configuration");
        return false;
    }
    if (!initialized_) {
        SLV_ERROR("RayTracer not initialized");
        return false;
    }
    if (!bvh_) {
        bvh_ = std::make_unique<BVH>();
    }
    // trace retries a failed build every frame: its lines are logged when the
    // failure appears, and again after a build that worked.
    if (build_log_.first_report("building")) {
        SLV_INFO("Building BVH for ray tracing...");
    }
    // A failed rebuild unbinds the hierarchy: the old buffers no longer match
    // the node count the shader would be told.
    bvh_ready_ = false;
    if (!bvh_->build(scene.get_meshes())) {
        if (build_log_.first_report("build failed")) {
            SLV_ERROR("Failed to build BVH");
        }
        return false;
    }
    // A deeper tree would overflow the traversal stack, which silently loses
    // subtrees: a scene traced without its BVH is plainly wrong instead.
    if (bvh_->get_depth() > kTraversalStackSize + 1) {
        const std::string refusal = "BVH of " + std::to_string(bvh_->get_depth()) +
                                    " levels is deeper than the traversal walks (" +
                                    std::to_string(kTraversalStackSize + 1) +
                                    "); tracing without it";
        if (build_log_.first_report(refusal)) {
            SLV_ERROR(refusal);
        }
        return false;
    }
    if (!upload_bvh_()) {
        if (build_log_.first_report("upload failed")) {
            SLV_ERROR("Failed to upload BVH to GPU");
        }
        return false;
    }
    bvh_ready_ = true;
    frame_count_ = 0;
    build_log_.reset();
    SLV_INFO("BVH built and uploaded successfully");
    return true;
}

// The upload fills wrappers (its interface takes Buffers); the registry then
// takes them over, so the BVH's buffers are recorded and owned like every
// other GL object of the tracer. The old buffers go first, so that a rebuild
// never holds two hierarchies at once.
bool RayTracer::upload_bvh_() {
    emitter_table_stale_ = true;  // it indexes the uploaded triangle records
    release_bvh_buffers_();
    Buffer nodes;
    Buffer triangles;
    Buffer attributes;
    if (!upload_hierarchy(*bvh_, nodes, triangles, attributes)) {
        return false;
    }
    auto& resources = ResourceManager::instance();
    bvh_node_buffer_ = BufferHandle(resources.adopt_buffer(std::move(nodes)));
    bvh_triangle_buffer_ = BufferHandle(resources.adopt_buffer(std::move(triangles)));
    bvh_attribute_buffer_ = BufferHandle(resources.adopt_buffer(std::move(attributes)));
    // The traversal reads nodes and triangles through texel views of their
    // buffers (shaders/raytracing/traversal.glsl says why).
    bvh_node_texels_ = TextureHandle(resources.create_buffer_texture(bvh_node_buffer_.get()));
    bvh_triangle_texels_ =
        TextureHandle(resources.create_buffer_texture(bvh_triangle_buffer_.get()));
    if constexpr (!kEarlierRevision) {
        bvh_attribute_texels_ =
            TextureHandle(resources.create_buffer_texture(bvh_attribute_buffer_.get()));
        if (!bvh_attribute_texels_) {
            return false;
        }
    }
    return bvh_node_texels_ && bvh_triangle_texels_;
}

void RayTracer::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    if (!initialized_) {
        return;
    }
    accumulation_texture_.reset();
    accumulation_texture_ = create_accumulation_texture(width_, height_);
    frame_count_ = 0;
}

void RayTracer::reset_accumulation() { frame_count_ = 0; }

void RayTracer::set_config(const RayTracerConfig& config) {
    const bool bvh_switched = config.use_bvh != config_.use_bvh;
    config_ = config;
    frame_count_ = 0;
    if (!bvh_switched) {
        return;
    }
    if (config_.use_bvh) {
        if (!bvh_) {
            bvh_ = std::make_unique<BVH>();
        }
    } else {
        // No BVH exists while it is switched off, on the GPU either.
        bvh_.reset();
        release_bvh_buffers_();
    }
    bvh_ready_ = false;
}

void RayTracer::sync_scene(const Scene& scene) {
    if (!initialized_) {
        SLV_ERROR("RayTracer not initialized");
        return;
    }
    sync_scene_(scene);
    scene_synced_ = true;
}

void RayTracer::sync_scene_(const Scene& scene) {
    build_log_.next_round();
    if (config_.use_bvh && !bvh_ready_) {
        rebuild_bvh(scene);  // a failure is retried next frame
    }
    textures_on_ = MaterialTextureArrays::scene_has_textures(scene);
    // Also run once the last texture is gone, so the arrays are freed and no
    // material record keeps a stale layer value.
    if (textures_on_ || texture_arrays_.holds_sets()) {
        build_texture_arrays_(scene);
    }
    upload_scene_data_(scene);
}

void RayTracer::trace(const Scene& scene, const GBuffer& gbuffer, uint32_t output_texture) {
    const bool synced = scene_synced_;
    scene_synced_ = false;
    if (!initialized_) {
        SLV_ERROR("RayTracer not initialized");
        return;
    }
    if (!shader_ || shader_->get_program() == 0) {
        SLV_ERROR("Ray tracing compute shader not loaded");
        return;
    }
    if (!scene.get_camera()) {
        SLV_ERROR("Cannot trace a scene without a camera");
        return;
    }
    if (output_texture == 0) {
        SLV_ERROR("Cannot trace without an output texture");
        return;
    }
    if (!synced) {
        sync_scene_(scene);
    }
    const bool textures_on = textures_on_;
    if (textures_on) {
        texture_arrays_.bind();
    }
    bind_sampled_lights_();
    scene_data_.bind_texels();
    frame_jitter_ = gbuffer.get_jitter();

    const Shader& program = frame_program_(textures_on);
    traced_program_ = &program;
    program.use();
    bind_gbuffer_(gbuffer);
    glBindImageTexture(kOutputImageUnit, output_texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glBindImageTexture(kAccumulationImageUnit, accumulation_texture_.get(), 0, GL_FALSE, 0,
                       GL_READ_WRITE, GL_RGBA32F);
    const bool bvh_on = config_.use_bvh && bvh_ready_;
    if (bvh_on) {
        bind_bvh_();
    }
    const bool caustics = trace_caustics_(scene, bvh_on, textures_on);
    program.use();
    set_uniforms_(program, scene, bvh_on, textures_on);
    program.set_bool("u_caustics_enabled", caustics);

    pixel_queue_.restart();
    glDispatchCompute(work_groups(width_), work_groups(height_), 1);
    glMemoryBarrier(kImageStoreBarriers);
    if (bvh_on) {
        unbind_bvh_texels_();
    }
    SceneDataSync::unbind_texels();
    EmitterTable::unbind_texels(kEmitterTexelUnit);
    if (textures_on) {
        MaterialTextureArrays::unbind_samplers();
    }
    if (config_.enable_accumulation) {
        ++frame_count_;
    }
}

void RayTracer::set_program_variants(std::shared_ptr<TracingProgramVariants> variants) {
    program_variants_ = std::move(variants);
}

// A variant makes the same images where the scene lacks what it leaves out:
// the full program takes none of that code there either, but pays for it all
// the same, since a CPU driver such as llvmpipe runs every branch of a
// program.
const Shader& RayTracer::frame_program_(bool textures_on) {
    if (!program_variants_) {
        return *shader_;
    }
    TracingProgramVariants::Features features;
    features.texture_maps = textures_on;
    features.environment = environment_map_.get_mode() != EnvironmentMode::None;
    features.dielectrics = dielectrics_present_;
    const Shader* variant = program_variants_->select(features);
    return variant ? *variant : *shader_;
}

void RayTracer::set_uniforms_(const Shader& program, const Scene& scene, bool bvh_on,
                              bool textures_on) const {
    program.set_bool("u_use_bvh", bvh_on);
    if (bvh_on) {
        program.set_uint("u_bvh_node_count", static_cast<uint32_t>(bvh_->get_nodes().size()));
    }
    program.set_uint("u_frame_count", frame_count_);
    program.set_uint("u_samples_per_pixel", config_.samples_per_pixel);
    program.set_uint("u_max_depth", config_.max_depth);
    program.set_uint("u_light_count", static_cast<uint32_t>(scene.get_lights().size()));
    program.set_bool("u_enable_accumulation", config_.enable_accumulation);
    // A variant for scenes without maps has no such switch; every other
    // program has.
    if (textures_on || &program == shader_.get()) {
        program.set_bool("u_enable_textures", textures_on);
    }
    const glm::mat4 view_projection =
        jittered_projection_(scene) * scene.get_camera()->get_view_matrix();
    program.set_mat4("u_inv_view_projection", glm::inverse(view_projection));
    // Emitter slots index the triangle records, which exist only with the BVH.
    emitter_table_.set_uniforms(program, bvh_on);
    // Nor has a variant for scenes without an environment its uniforms.
    if (environment_map_.get_mode() != EnvironmentMode::None || &program == shader_.get()) {
        environment_map_.set_uniforms(program);
    }
}

// The light tracer runs over the bindings made for the path tracer, before
// it: the path tracer takes its splats.
bool RayTracer::trace_caustics_(const Scene& scene, bool bvh_on, bool textures_on) {
    if (!config_.enable_caustics) {
        return false;
    }
    CausticFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.bvh_on = bvh_on;
    frame.bvh_node_count = bvh_on ? static_cast<uint32_t>(bvh_->get_nodes().size()) : 0u;
    frame.textures_on = textures_on;
    frame.max_depth = config_.max_depth;
    frame.frame_count = frame_count_;
    frame.photons_per_pixel = config_.caustic_photons_per_pixel;
    frame.view = scene.get_camera()->get_view_matrix();
    frame.projection = jittered_projection_(scene);
    return caustics_.trace(scene, frame);
}

glm::vec2 RayTracer::get_jitter() const {
    return config_.enable_jitter ? PixelJitter::offset(frame_count_) : glm::vec2(0.0f);
}

// The projection the G-buffer drew this frame with.
glm::mat4 RayTracer::jittered_projection_(const Scene& scene) const {
    return PixelJitter::shift(scene.get_camera()->get_projection_matrix(), frame_jitter_, width_,
                              height_);
}

void RayTracer::bind_bvh_() const {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBvhNodeBinding, bvh_node_buffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBvhTriangleBinding, bvh_triangle_buffer_.get());
    if constexpr (!kEarlierRevision) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBvhAttributeBinding,
                         bvh_attribute_buffer_.get());
    }
    // bind_base also sets the generic binding; leave that one clear.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    auto& resources = ResourceManager::instance();
    resources.bind_buffer_texture(bvh_node_texels_.get(), kBvhNodeTexelUnit);
    resources.bind_buffer_texture(bvh_triangle_texels_.get(), kBvhTriangleTexelUnit);
    if constexpr (!kEarlierRevision) {
        resources.bind_buffer_texture(bvh_attribute_texels_.get(), kBvhAttributeTexelUnit);
    }
}

void RayTracer::unbind_bvh_texels_() const {
    auto& resources = ResourceManager::instance();
    resources.bind_buffer_texture(0, kBvhNodeTexelUnit);
    resources.bind_buffer_texture(0, kBvhTriangleTexelUnit);
    if constexpr (!kEarlierRevision) {
        resources.bind_buffer_texture(0, kBvhAttributeTexelUnit);
    }
}

void RayTracer::bind_gbuffer_(const GBuffer& gbuffer) const {
    for (const GBufferImage& image : kGBufferImages) {
        glBindImageTexture(image.unit, gbuffer.get_texture(image.attachment), 0, GL_FALSE, 0,
                           GL_READ_ONLY, image.format);
    }
}

void RayTracer::build_texture_arrays_(const Scene& scene) { texture_arrays_.build(scene); }

void RayTracer::upload_scene_data_(const Scene& scene) {
    if (!scene_data_.is_created()) {
        return;  // creation failed at initialisation; nothing to write into
    }
    const SceneDataSync::Changes changes = scene_data_.sync(scene, texture_arrays_.get_layer_map());
    const bool materials_changed = changes.materials;
    const bool lights_changed = changes.lights;
    if (materials_changed && scene_data_.get_uploaded_materials().empty()) {
        SLV_WARN("The scene has no materials left: every surface shades as a default material");
    }
    if (lights_changed && scene.get_lights().empty()) {
        SLV_INFO("The scene has no lights left: only emitters and the environment light it");
    }
    if (materials_changed || lights_changed) {
        frame_count_ = 0;
    }
    if (materials_changed) {
        dielectrics_present_ = has_dielectrics(scene_data_.get_uploaded_materials());
    }
    // The emitter table reads the material records as uploaded.
    emitter_table_stale_ = emitter_table_stale_ || materials_changed;
    sync_sampled_lights_(scene);
}

// Emitters and the environment, brought up to date and bound along with the
// records they are read with.
void RayTracer::sync_sampled_lights_(const Scene& scene) {
    if (emitter_table_stale_) {
        if (config_.use_bvh && bvh_ready_) {
            emitter_table_.build(*bvh_, scene_data_.get_uploaded_materials());
        } else {
            emitter_table_.clear();
        }
        emitter_table_.upload();
        caustics_.update_casters(scene);  // the same changes move them
        emitter_table_stale_ = false;
    }
    if (environment_map_.sync(scene.get_environment_light().get())) {
        frame_count_ = 0;
    }
}

void RayTracer::bind_sampled_lights_() const {
    emitter_table_.bind(kEmitterTableBinding, kEmitterTexelUnit);
    environment_map_.bind(kEnvironmentImageUnit, kEnvironmentTableBinding);
}

}  // namespace slv
