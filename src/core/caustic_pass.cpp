/*
 * Each frame, sends photons from the lights towards bounding spheres of the near-specular meshes
 * and collects them in a splat texture. update_casters() has to run first, since trace() gives up
 * on an empty caster list. trace() checks that there is something to do, has prepare_() load the
 * program and size the texture, then sets the uniforms, dispatches and issues a barrier. A failed
 * start sets failed_, and prepare_() then refuses at once until release() clears it.
 */
#include "core/caustic_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/image_store_barriers.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {
namespace {

// The most work groups one dispatch may have along x (OpenGL 4.3 promises
// at least this many).
constexpr uint64_t kMaxWorkGroups = 65535;

bool is_positional(const Light& light) {
    return light.get_type() == LightType::Point || light.get_type() == LightType::Spot;
}

// Null entries count as nothing. trace() only asks whether the result is zero; the photon budget
// is divided by the number of all lights, whatever their type.
uint32_t count_positional_lights(const Scene& scene) {
    uint32_t count = 0;
    for (const auto& light : scene.get_lights()) {
        count += light && is_positional(*light) ? 1u : 0u;
    }
    return count;
}

// World-space corners of a mesh, as the BVH places them.
struct Bounds {
    // The box starts inside out, so the first point sets both corners, and a box that never met a
    // point still has lo.x above hi.x, which is what empty() tests. lowest() is the most negative
    // float, whereas min() would be a tiny positive one.
    glm::vec3 lo{std::numeric_limits<float>::max()};
    glm::vec3 hi{std::numeric_limits<float>::lowest()};
    bool empty() const { return lo.x > hi.x; }
};

// Dividing by w also covers transforms whose last row is not (0, 0, 0, 1); for an affine one w is
// 1 and nothing changes.
glm::vec3 world_position(const Mesh& mesh, const Vertex& vertex) {
    const glm::vec4 p = mesh.get_transform() * glm::vec4(vertex.position, 1.0f);
    return glm::vec3(p) / p.w;
}

// The sphere about the box's centre that holds every point of `meshes`,
// grown by a little for the rounding of the distances.
glm::vec4 bounding_sphere(const std::vector<const Mesh*>& meshes) {
    Bounds box;
    for (const Mesh* mesh : meshes) {
        for (const Vertex& vertex : mesh->get_vertices()) {
            const glm::vec3 p = world_position(*mesh, vertex);
            box.lo = glm::min(box.lo, p);
            box.hi = glm::max(box.hi, p);
        }
    }
    // Without any vertex the radius is 0, which find_casters() takes as the sign to drop the
    // sphere.
    if (box.empty()) {
        return glm::vec4(0.0f);
    }
    // The centre needs the finished box, hence a second pass over the vertices. Measuring the
    // farthest vertex gives a radius no larger than half the box's diagonal, and often a smaller
    // one.
    const glm::vec3 centre = 0.5f * (box.lo + box.hi);
    float radius = 0.0f;
    for (const Mesh* mesh : meshes) {
        for (const Vertex& vertex : mesh->get_vertices()) {
            radius = std::max(radius, glm::length(world_position(*mesh, vertex) - centre));
        }
    }
    // Rounding errors grow with the distance from the origin as well as with the size. A sphere of
    // radius 1 centred 100 units away gets a slack of 0.001 and ends at about 1.00101.
    const float slack = 1e-5f * std::max(glm::length(centre), radius);
    return glm::vec4(centre, radius * (1.0f + 1e-5f) + slack);
}

bool is_finite(const glm::vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

}  // namespace

bool CausticPass::can_be_near_specular(const Material& material) {
    // A map can hold any roughness, so its presence alone counts as smooth, whatever the constant
    // says. Without a map the constant must lie strictly below 0.2.
    const bool roughness_map = material.get_texture(TextureSlot::Roughness) != nullptr;
    const bool smooth = roughness_map || material.get_roughness() < kNearSpecularRoughness;
    switch (material.get_type()) {
        case MaterialType::Dielectric:
            return smooth;
        case MaterialType::Metal:
            // Metal of metallic 0.9 without a map is turned down even when it is perfectly smooth.
            return smooth && (material.get_metallic() >= 1.0f ||
                              material.get_texture(TextureSlot::Metallic) != nullptr);
        case MaterialType::Diffuse:
        case MaterialType::Emissive:
            return false;
    }
    // The switch has no default; a value outside the listed types ends here and casts nothing.
    return false;
}

// Gives one sphere per qualifying mesh up to kMaxCasters, and a single sphere around all of them
// beyond that: 16 meshes give up to 16 spheres, 17 give one. The meshes are counted before empty
// ones are dropped, so a mesh without vertices still counts towards the limit.
std::vector<glm::vec4> CausticPass::find_casters(const Scene& scene) {
    const auto& materials = scene.get_materials();
    std::vector<const Mesh*> meshes;
    for (const auto& mesh : scene.get_meshes()) {
        // A mesh naming a material the scene lacks shades as a default,
        // diffuse one.
        if (mesh && mesh->get_material() < materials.size() && materials[mesh->get_material()] &&
            can_be_near_specular(*materials[mesh->get_material()])) {
            meshes.push_back(mesh.get());
        }
    }
    std::vector<glm::vec4> casters;
    if (meshes.size() > kMaxCasters) {
        casters.push_back(bounding_sphere(meshes));
    } else {
        for (const Mesh* mesh : meshes) {
            casters.push_back(bounding_sphere({mesh}));
        }
    }
    // A sphere that holds nothing or is not finite cannot aim a photon.
    casters.erase(std::remove_if(casters.begin(), casters.end(),
                                 [](const glm::vec4& c) { return !(c.w > 0.0f) || !is_finite(c); }),
                  casters.end());
    return casters;
}

uint32_t CausticPass::photons_per_light(float photons_per_pixel, uint32_t width, uint32_t height,
                                        uint32_t lights) {
    // In double, because the product can exceed the integers a float holds exactly. At 1 photon a
    // pixel, 1920x1080 asks for 2073600.
    const double wanted = std::round(static_cast<double>(photons_per_pixel) * width * height);
    // One dispatch holds 65535 * 64 = 4194240 invocations, shared by all lights. With three lights
    // each may send 1398080, so the 2073600 of the example above is cut to that.
    const double most =
        static_cast<double>(kMaxWorkGroups * kWorkGroupSize / std::max<uint64_t>(lights, 1));
    // A NaN or infinite request becomes one photon before the clamp, since converting such a value
    // to an integer is undefined.
    return static_cast<uint32_t>(std::clamp(std::isfinite(wanted) ? wanted : 1.0, 1.0, most));
}

bool CausticPass::prepare_(uint32_t width, uint32_t height) {
    if (failed_) {
        return false;
    }
    if (!program_.is_valid() && !program_.load_compute(kProgramPath)) {
        SLV_WARN("Caustics are off: the light tracer did not load (tracing without it)");
        failed_ = true;
        return false;
    }
    // splat_height_ counts texels, not pixels: an image 1080 high matches a stored 6480.
    if (splats_ && splat_width_ == width && splat_height_ == height * kSplatWords) {
        return true;
    }
    release_splats_();
    if (!create_splats_(width, height)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool CausticPass::create_splats_(uint32_t width, uint32_t height) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // The height is multiplied in 64 bits so that a huge image cannot wrap round and pass the
    // test. With a limit of 16384, the tallest image that fits has 2730 rows (16380 texels).
    if (width == 0 || height == 0 ||
        static_cast<uint64_t>(height) * kSplatWords > static_cast<uint64_t>(largest) ||
        width > static_cast<uint32_t>(largest)) {
        SLV_WARN("Caustics are off: the splats of " + std::to_string(width) + "x" +
                 std::to_string(height) + " pixels need a texture of " + std::to_string(width) +
                 "x" + std::to_string(uint64_t{height} * kSplatWords) + ", this OpenGL offers " +
                 std::to_string(largest));
        return false;
    }
    // Zero bits are 0.0f: the splats start cleared, and the path tracer
    // clears every pixel it takes.
    const std::vector<float> zeros(size_t{width} * height * kSplatWords, 0.0f);
    Texture splats;
    // R32F and the r32ui that trace() binds are both 32 bits a texel, which is what lets image
    // access reinterpret one as the other.
    splats.create(width, height * kSplatWords, TextureFormat::R32F);
    splats.set_filter(TextureFilter::Nearest, TextureFilter::Nearest);
    if (!splats.upload(zeros.data(), width, height * kSplatWords, TextureFormat::R32F)) {
        return false;
    }
    splats_ = TextureHandle(ResourceManager::instance().adopt_texture(std::move(splats)));
    splat_width_ = width;
    splat_height_ = height * kSplatWords;
    return static_cast<bool>(splats_);
}

void CausticPass::release_splats_() {
    splats_.reset();
    splat_width_ = 0;
    splat_height_ = 0;
}

// Clears the casters too, so update_casters() must run again before trace() does any work.
void CausticPass::release() {
    program_.release();
    release_splats_();
    casters_.clear();
    failed_ = false;
}

void CausticPass::update_casters(const Scene& scene) { casters_ = find_casters(scene); }

bool CausticPass::trace(const Scene& scene, const CausticFrame& frame) {
    const uint32_t lights = static_cast<uint32_t>(scene.get_lights().size());
    // prepare_() comes last in the chain, so a scene with nothing to trace neither loads the
    // program nor allocates the texture.
    if (!frame.bvh_on || frame.max_depth == 0 || casters_.empty() ||
        count_positional_lights(scene) == 0 || !prepare_(frame.width, frame.height)) {
        return false;
    }
    const uint32_t photons =
        photons_per_light(frame.photons_per_pixel, frame.width, frame.height, lights);
    program_.use();
    set_uniforms_(scene, frame, photons);
    // The splats are read and written by integer atomics; the path tracer's
    // program binds the same unit the same way.
    glBindImageTexture(kSplatImageUnit, splats_.get(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    // One invocation per photon and light, rounded up to whole groups: 65 invocations take 2. The
    // cap in photons_per_light() used the same light count, which keeps the groups within
    // kMaxWorkGroups.
    const uint64_t invocations = uint64_t{photons} * lights;
    glDispatchCompute(static_cast<GLuint>((invocations + kWorkGroupSize - 1) / kWorkGroupSize), 1,
                      1);
    // Without the barrier, later passes could read the splat image before these writes are
    // visible.
    glMemoryBarrier(kCausticSplatBarriers);
    return true;
}

void CausticPass::set_uniforms_(const Scene& scene, const CausticFrame& frame,
                                uint32_t photons) const {
    const glm::mat4 view_projection = frame.projection * frame.view;
    // The inverse view matrix holds the camera's position in column 3 and its backward axis in
    // column 2, as the view looks down -z; hence the minus sign for the forward vector.
    const glm::mat4 camera_to_world = glm::inverse(frame.view);
    program_.set_bool("u_use_bvh", frame.bvh_on);
    program_.set_uint("u_bvh_node_count", frame.bvh_node_count);
    program_.set_uint("u_frame_count", frame.frame_count);
    program_.set_uint("u_max_depth", frame.max_depth);
    program_.set_uint("u_light_count", static_cast<uint32_t>(scene.get_lights().size()));
    program_.set_bool("u_enable_textures", frame.textures_on);
    program_.set_mat4("u_view_projection", view_projection);
    program_.set_mat4("u_inv_view_projection", glm::inverse(view_projection));
    program_.set_vec3("u_camera_position", glm::vec3(camera_to_world[3]));
    program_.set_vec3("u_camera_forward", -glm::normalize(glm::vec3(camera_to_world[2])));
    // A perspective projection maps the image plane one unit in front of the
    // camera, 2 / P[0][0] wide and 2 / P[1][1] high, onto the image.
    program_.set_float("u_pixel_area",
                       4.0f / (frame.projection[0][0] * frame.projection[1][1] *
                               static_cast<float>(frame.width) * static_cast<float>(frame.height)));
    program_.set_uint("u_photons_per_light", photons);
    // Entries past the caster count keep the values of earlier frames; u_caster_count says how
    // many are current.
    for (size_t i = 0; i < casters_.size(); ++i) {
        program_.set_vec4("u_casters[" + std::to_string(i) + "]", casters_[i]);
    }
    program_.set_uint("u_caster_count", static_cast<uint32_t>(casters_.size()));
}

}  // namespace slv
