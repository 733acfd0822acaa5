/*
 * Serves a reference image from disk when the stored key text equals the requested one, and
 * otherwise calls the supplied render function and writes image and key for the next run. The old
 * key is removed before the image is rewritten, so a key on disk vouches for a finished image.
 * Separately, a scene is folded into one 32-bit hash by passing the running hash through each
 * value, which makes the visiting order part of the result.
 */
#include "reference_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <glm/glm.hpp>

#include "bench_environment.h"
#include "core/fnv1a.h"
#include "image_files.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "shader_tree.h"

namespace slv::bench {
namespace {

namespace fs = std::filesystem;

// Hashes the object's raw bytes, so padding or pointers inside Value would become part of the
// result.
template <typename Value>
uint32_t hash_value(const Value& value, uint32_t hash) {
    return fnv1a(&value, sizeof value, hash);
}

// The elements are contiguous, so one call covers them. An empty vector passes the hash through,
// as its data() may be null.
template <typename Value>
uint32_t hash_array(const std::vector<Value>& values, uint32_t hash) {
    return values.empty() ? hash : fnv1a(values.data(), values.size() * sizeof(Value), hash);
}

// PFM as write_pfm writes it: "PF", width and height, a negative scale for
// little-endian, then RGB floats from the bottom row up.
std::optional<std::vector<float>> read_pfm(const fs::path& path, uint32_t width, uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    unsigned file_width = 0;
    unsigned file_height = 0;
    float scale = 0.0f;
    std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
    // The newline is consumed by hand because whitespace at the end of the format would also
    // swallow leading pixel bytes that happen to look like whitespace.
    const bool header = std::fscanf(file, "PF %u %u %f", &file_width, &file_height, &scale) == 3 &&
                        std::fgetc(file) == '\n';
    // The checks short-circuit, so pixels are read only when the size matches the buffer allocated
    // above. A mismatch or a short read counts as no image, and the caller renders again.
    const bool read = header && file_width == width && file_height == height && scale < 0.0f &&
                      std::fread(rgb.data(), sizeof(float), rgb.size(), file) == rgb.size();
    std::fclose(file);
    if (!read) {
        return std::nullopt;
    }
    // The file holds no alpha, so it is prefilled with 1 and the loop overwrites only the first
    // three floats of each pixel.
    std::vector<float> rgba(static_cast<size_t>(width) * height * 4, 1.0f);
    for (size_t p = 0; p < rgb.size() / 3; ++p) {
        std::memcpy(&rgba[4 * p], &rgb[3 * p], 3 * sizeof(float));
    }
    return rgba;
}

bool rerender_requested() {
    const char* value = std::getenv("SLV_BENCH_RERENDER_REFERENCE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

std::optional<std::vector<float>> reference_image(const ReferenceRequest& request,
                                                  const std::function<std::vector<float>()>& render,
                                                  std::string& error) {
    const fs::path folder = executable_directory() / "references";
    const fs::path image_path = folder / (request.name + ".pfm");
    const fs::path key_path = folder / (request.name + ".key");
    std::string cached_key;
    std::string ignored;
    // A missing key file is normal on a first run, so its message goes to `ignored` and does not
    // reach the caller's error.
    if (!rerender_requested() && read_text(key_path, cached_key, ignored) &&
        cached_key == request.key) {
        if (auto image = read_pfm(image_path, request.width, request.height)) {
            return image;
        }
    }
    std::fprintf(stderr, "rendering the reference %s (cached afterwards in %s)\n",
                 request.name.c_str(), folder.c_str());
    std::vector<float> image = render();
    // The size is the only failure signal from `render`: a 64 x 64 request needs exactly 16384
    // floats, and an empty vector fails here too.
    if (image.size() != static_cast<size_t>(request.width) * request.height * 4) {
        error = "the reference " + request.name + " did not render";
        return std::nullopt;
    }
    std::error_code failure;
    // The error code is not examined, since a folder that cannot be made shows up as a failed
    // write below.
    fs::create_directories(folder, failure);
    // The key goes last: an interrupted write leaves no key that matches.
    fs::remove(key_path, failure);
    // The message set here replaces the one write_text may have left, so both failures name the
    // folder.
    if (!write_pfm(image_path.string(), request.width, request.height, image) ||
        !write_text(key_path, request.key, error)) {
        error = "cannot cache the reference in " + folder.string();
        return std::nullopt;
    }
    return image;
}

uint32_t scene_fingerprint(const Scene& scene) {
    uint32_t hash = kFnv1aOffsetBasis;
    for (const auto& mesh : scene.get_meshes()) {
        hash = hash_array(mesh->get_vertices(), hash);
        hash = hash_array(mesh->get_indices(), hash);
        hash = hash_value(mesh->get_transform(), hash);
        hash = hash_value(mesh->get_material(), hash);
    }
    for (const auto& material : scene.get_materials()) {
        if (!material) {
            continue;
        }
        hash = hash_value(material->get_albedo(), hash);
        hash = hash_value(material->get_emission(), hash);
        hash = hash_value(material->get_metallic(), hash);
        hash = hash_value(material->get_roughness(), hash);
        hash = hash_value(material->get_ior(), hash);
        hash = hash_value(material->get_type(), hash);
    }
    for (const auto& light : scene.get_lights()) {
        if (!light) {
            continue;
        }
        hash = hash_value(light->get_type(), hash);
        hash = hash_value(light->get_position(), hash);
        hash = hash_value(light->get_direction(), hash);
        hash = hash_value(light->get_color(), hash);
        hash = hash_value(light->get_intensity(), hash);
        hash = hash_value(light->get_range(), hash);
        hash = hash_value(light->get_inner_angle(), hash);
        hash = hash_value(light->get_outer_angle(), hash);
    }
    hash = hash_value(scene.get_environment_light() != nullptr, hash);
    if (scene.get_camera()) {
        // One matrix covers the camera's pose and its projection; a scene without a camera adds
        // nothing.
        hash = hash_value(scene.get_camera()->get_view_projection_matrix(), hash);
    }
    return hash;
}

}  // namespace slv::bench
