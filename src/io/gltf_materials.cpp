/*
 * Converts the parsed materials into engine materials and hands out their scene indices. Each glTF
 * material is first reduced to checked plain values, from these the engine's material type is
 * chosen, and then the maps that type uses are attached. A map goes from texture to image to
 * decoded pixels and becomes a request to the baker, while the material's texture-coordinate use
 * is recorded beside it. Images are decoded once and shared by the materials that refer to them.
 * add_to() has to run before the lookups by index, which otherwise fall back to the default
 * material.
 */
#include "io/gltf_materials.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "io/gltf_values.h"
#include "io/import_report.h"
#include "io/local_file.h"
#include "io/material_without_maps.h"
#include "resource/image_file.h"
#include "scene/material.h"
#include "scene/scene.h"

namespace slv {

namespace {

// Transmission of at least this much makes the material the engine's
// dielectric; the engine has no partly transmitting surface, so the factor
// is rounded to the nearer of the two.
constexpr float kDielectricTransmission = 0.5f;

// Repeat covers both glTF's own default and values that are not known wrap modes, so a bad number
// in the file does not stop the import.
TextureWrap wrap_mode(int gltf_wrap) {
    switch (gltf_wrap) {
        case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
            return TextureWrap::ClampToEdge;
        case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
            return TextureWrap::MirroredRepeat;
        default:
            return TextureWrap::Repeat;
    }
}

TextureFilter min_filter(int gltf_filter) {
    switch (gltf_filter) {
        case TINYGLTF_TEXTURE_FILTER_NEAREST:
            return TextureFilter::Nearest;
        case TINYGLTF_TEXTURE_FILTER_LINEAR:
            return TextureFilter::Linear;
        case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
            return TextureFilter::NearestMipmapNearest;
        case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
            return TextureFilter::LinearMipmapNearest;
        case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
            return TextureFilter::NearestMipmapLinear;
        default:
            // Unset: the file leaves it to us, and trilinear looks best.
            return TextureFilter::LinearMipmapLinear;
    }
}

// KHR_texture_transform as a matrix on texture coordinates: scale, then
// rotation, then offset. The rotation turns (u, v) to
// (u cos r + v sin r, v cos r - u sin r): the direction the extension's
// sample model (TextureTransformTest, whose arrow must point at its green
// marker) shows, with v running down the image.
glm::mat3 texture_transform(const tinygltf::Value& transform) {
    // Absent members take values that leave coordinates alone, so an empty extension object gives
    // the identity matrix.
    const glm::vec2 offset = gltf::vec2_or(transform, "offset", glm::vec2(0.0f));
    const glm::vec2 scale = gltf::vec2_or(transform, "scale", glm::vec2(1.0f));
    const float rotation = gltf::number_or(transform, "rotation", 0.0f);
    const float c = std::cos(rotation);
    const float s = std::sin(rotation);
    // glm takes the nine numbers column by column, so the offset sits in the third column and the
    // -s belongs to the second row. With a rotation of 90 degrees, (1, 0) becomes (0, -1).
    const glm::mat3 translate(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, offset.x, offset.y, 1.0f);
    const glm::mat3 rotate(c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat3 scaling(scale.x, 0.0f, 0.0f, 0.0f, scale.y, 0.0f, 0.0f, 0.0f, 1.0f);
    // The rightmost factor acts first. With scale (2, 2), no rotation and offset (0.5, 0), the
    // point (0.25, 0.5) is scaled to (0.5, 1) and then moved to (1, 1); the other order would
    // scale the offset too.
    return translate * rotate * scaling;
}

// The index is always part of the text because glTF names may be missing or repeated: material 3
// named Wood is reported as "material 3 'Wood'", and without a name as "material 3".
std::string material_name(size_t index, const std::string& name) {
    std::string text = "material " + std::to_string(index);
    return name.empty() ? text : text + " '" + name + "'";
}

bool any_positive(const glm::vec3& v) { return v.x > 0.0f || v.y > 0.0f || v.z > 0.0f; }

}  // namespace

// The model and the report are kept by reference, so both must outlive this object; images are
// still looked up in the model while materials are converted.
GltfMaterials::GltfMaterials(const tinygltf::Model& model, std::string folder, ImportReport& report)
    : model_(model), folder_(std::move(folder)), report_(report) {}

// Checks against the materials converted so far, not those in the file, so before add_to() no
// index is valid. The sign is tested first because the cast would turn -1 into a huge number.
bool GltfMaterials::valid_(int index) const {
    return index >= 0 && static_cast<size_t>(index) < converted_.size();
}

void GltfMaterials::add_to(Scene& scene) {
    converted_.reserve(model_.materials.size());
    for (size_t i = 0; i < model_.materials.size(); ++i) {
        const tinygltf::Material& source = model_.materials[i];
        converted_.push_back(convert_(source, material_name(i, source.name)));
        // The index is taken from the scene rather than assumed equal to i, so lookups stay right
        // even if the scene already holds materials.
        converted_.back().scene_index = scene.add_material(converted_.back().material);
    }
    // Runs once, after every material has placed its map requests. The default material may be
    // converted later than this, which works because it has no maps and so requests nothing.
    baker_.bake_all(report_);
}

// Converted on first use and then kept, so a file whose primitives all name a valid material gets
// no extra entry in the scene's list.
GltfMaterials::Converted& GltfMaterials::default_material_(Scene& scene) {
    if (!default_) {
        // glTF's default material: every metallic-roughness default, which
        // is a white metal of roughness 1.
        default_ = std::make_unique<Converted>(convert_(tinygltf::Material(), "default material"));
        default_->scene_index = scene.add_material(default_->material);
    }
    return *default_;
}

// The returned reference stays good: the fallback is static, and the converted list does not grow
// after add_to(). Its "no maps" answer also fits the default material, which is what scene_index()
// uses for the same invalid index.
const MaterialUvs& GltfMaterials::uvs(int index) const {
    static const MaterialUvs kNoMaps;
    return valid_(index) ? converted_[static_cast<size_t>(index)].uvs : kNoMaps;
}

uint32_t GltfMaterials::scene_index(int index, bool with_maps, Scene& scene) {
    Converted& entry =
        valid_(index) ? converted_[static_cast<size_t>(index)] : default_material_(scene);
    // A material without maps serves both cases, so no copy is made for it. The default material
    // always leaves here.
    if (with_maps || !entry.uvs.has_maps) {
        return entry.scene_index;
    }
    return index_without_maps(*entry.material, entry.without_maps, scene);
}

// Brings the factors into usable ranges before anything is chosen from them, so that kind_of_()
// and the map recipes work with the same numbers. Values the engine cannot represent are warned
// about here, under the material's name.
GltfMaterials::Surface GltfMaterials::read_surface_(const tinygltf::Material& source,
                                                    const std::string& name) {
    Surface surface;
    const tinygltf::PbrMetallicRoughness& pbr = source.pbrMetallicRoughness;
    surface.base_colour = gltf::vec3_or(pbr.baseColorFactor, glm::vec3(1.0f));
    surface.metallic = std::clamp(gltf::finite_or(pbr.metallicFactor, 1.0f), 0.0f, 1.0f);
    surface.roughness = std::clamp(gltf::finite_or(pbr.roughnessFactor, 1.0f), 0.0f, 1.0f);

    float strength = 1.0f;
    if (const auto* ext = gltf::extension(source.extensions, "KHR_materials_emissive_strength")) {
        strength = std::max(gltf::number_or(*ext, "emissiveStrength", 1.0f), 0.0f);
    }
    // Negative components are raised to 0 before the strength is applied. An emissive factor of
    // (1, 0.5, 0) with strength 4 gives (4, 2, 0), so emission is not limited to 1.
    surface.emission =
        glm::max(gltf::vec3_or(source.emissiveFactor, glm::vec3(0.0f)), glm::vec3(0.0f)) * strength;

    if (const auto* ext = gltf::extension(source.extensions, "KHR_materials_transmission")) {
        surface.transmission = gltf::number_or(*ext, "transmissionFactor", 0.0f);
        // A factor of exactly 0 or 1 needs no rounding and gives no warning, unless a texture
        // varies it: the texture is not read, and the factor alone decides.
        if ((surface.transmission > 0.0f && surface.transmission < 1.0f) ||
            gltf::member(*ext, "transmissionTexture")) {
            report_.warn("partial-transmission",
                         name + ": partial transmission (factor " +
                             std::to_string(surface.transmission) +
                             " or a texture) is rounded to glass or opaque");
        }
    }
    if (const auto* ext = gltf::extension(source.extensions, "KHR_materials_ior")) {
        surface.ior = gltf::number_or(*ext, "ior", 1.5f);
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // replaced by 1.5 as well.
        if (!(surface.ior >= 1.0f)) {
            report_.warn("ior", name + ": index of refraction " + std::to_string(surface.ior) +
                                    " is below 1; 1.5 is used");
            surface.ior = 1.5f;
        }
    }
    if (source.alphaMode != "OPAQUE" && !source.alphaMode.empty()) {
        report_.warn("alpha-mode", name + ": alpha mode " + source.alphaMode +
                                       " is not supported; surfaces are drawn opaque");
    }
    return surface;
}

GltfMaterials::Converted GltfMaterials::convert_(const tinygltf::Material& source,
                                                 const std::string& name) {
    const Surface surface = read_surface_(source, name);
    Converted out;
    out.material = std::make_shared<Material>();
    Material& material = *out.material;
    // The type has to be set before add_maps_(), which reads it back to decide which maps apply.
    material.set_type(kind_of_(surface));
    material.set_albedo(surface.base_colour);
    material.set_metallic(surface.metallic);
    material.set_roughness(surface.roughness);
    material.set_ior(surface.ior);
    material.set_emission(surface.emission);
    add_maps_(source, surface, name, material, out.uvs);
    return out;
}

// The kind: glass, a light (emission with no base colour), metal, or
// diffuse (metallic 0 is the metal model's pure Lambert lobe anyway).
MaterialType GltfMaterials::kind_of_(const Surface& surface) {
    // The order of the tests matters: transmission wins over emission and metalness. A factor of
    // 0.5 already gives glass, while 0.4 falls through to the tests below.
    if (surface.transmission >= kDielectricTransmission) {
        return MaterialType::Dielectric;
    }
    // An emitter that also has a base colour stays metal or diffuse and keeps its emission as a
    // property, so its reflection is not lost.
    if (any_positive(surface.emission) && !any_positive(surface.base_colour)) {
        return MaterialType::Emissive;
    }
    return surface.metallic > 0.0f ? MaterialType::Metal : MaterialType::Diffuse;
}

// The order of the blocks is significant: the first map that can be used fixes the texture
// coordinates for the whole material, so base colour takes precedence over metallic-roughness,
// normal, occlusion and emissive.
void GltfMaterials::add_maps_(const tinygltf::Material& source, const Surface& surface,
                              const std::string& name, Material& material, MaterialUvs& uvs) {
    const tinygltf::PbrMetallicRoughness& pbr = source.pbrMetallicRoughness;
    const MaterialType type = material.get_type();
    const bool reflects = type != MaterialType::Emissive;
    if (reflects && pbr.baseColorTexture.index >= 0) {
        const MapRequest base{"base colour", pbr.baseColorTexture.index,
                              pbr.baseColorTexture.texCoord, &pbr.baseColorTexture.extensions};
        material.set_albedo_texture(map_(name, base, TexelRecipe::srgb_colour(surface.base_colour),
                                         TextureSlot::Albedo, uvs));
    }
    // Diffuse materials skip this map. Their metallic factor is 0, and glTF multiplies the map's
    // metalness by the factor, so the product would be 0 at every texel.
    if (pbr.metallicRoughnessTexture.index >= 0 &&
        (type == MaterialType::Metal || type == MaterialType::Dielectric)) {
        const MapRequest metal_rough{"metallic-roughness", pbr.metallicRoughnessTexture.index,
                                     pbr.metallicRoughnessTexture.texCoord,
                                     &pbr.metallicRoughnessTexture.extensions};
        // glTF keeps roughness in green and metalness in blue; the engine
        // reads both from the red channel of maps of their own.
        material.set_roughness_texture(map_(name, metal_rough,
                                            TexelRecipe::scaled_channel(1, surface.roughness),
                                            TextureSlot::Roughness, uvs));
        if (type == MaterialType::Metal) {
            material.set_metallic_texture(map_(name, metal_rough,
                                               TexelRecipe::scaled_channel(2, surface.metallic),
                                               TextureSlot::Metallic, uvs));
        }
    }
    if (reflects && source.normalTexture.index >= 0) {
        const MapRequest normal{"normal", source.normalTexture.index, source.normalTexture.texCoord,
                                &source.normalTexture.extensions};
        const float scale = gltf::finite_or(source.normalTexture.scale, 1.0f);
        material.set_normal_texture(
            map_(name, normal, TexelRecipe::normal(scale), TextureSlot::Normal, uvs));
        // Set from the texture actually obtained, since map_() may have returned null; a normal
        // map that failed to load does not ask for tangents.
        uvs.has_normal_map = material.get_texture(TextureSlot::Normal) != nullptr;
    }
    if (reflects && source.occlusionTexture.index >= 0) {
        const MapRequest occlusion{"occlusion", source.occlusionTexture.index,
                                   source.occlusionTexture.texCoord,
                                   &source.occlusionTexture.extensions};
        const float strength =
            std::clamp(gltf::finite_or(source.occlusionTexture.strength, 1.0f), 0.0f, 1.0f);
        material.set_ao_texture(
            map_(name, occlusion, TexelRecipe::occlusion(0, strength), TextureSlot::AO, uvs));
    }
    // This block does not test `reflects`, because pure emitters use the map too. With a zero
    // emission factor the product would be black, so the image is not even decoded.
    if (source.emissiveTexture.index >= 0 && any_positive(surface.emission)) {
        const MapRequest emissive{"emissive", source.emissiveTexture.index,
                                  source.emissiveTexture.texCoord,
                                  &source.emissiveTexture.extensions};
        // The recipe's factor is 1, unlike that of the base colour: the emission factor and
        // strength, which may exceed 1, are carried by set_emission() alone.
        material.set_emission_texture(map_(
            name, emissive, TexelRecipe::srgb_colour(glm::vec3(1.0f)), TextureSlot::Emission, uvs));
    }
}

void GltfMaterials::use_coordinates_(const std::string& name, const MapRequest& map,
                                     MaterialUvs& uvs) {
    int set = map.tex_coord;
    glm::mat3 transform(1.0f);
    bool malformed = false;
    if (const auto* ext = gltf::extension(*map.extensions, "KHR_texture_transform", &malformed)) {
        transform = texture_transform(*ext);
        // The extension's own texCoord, when present, overrides the one given with the texture
        // reference.
        set = gltf::index_or(*ext, "texCoord", set);
    }
    if (malformed) {
        report_.warn("texture-transform", name + ": the " + std::string(map.role) +
                                              " map's KHR_texture_transform is not an object; "
                                              "ignored");
    }
    // has_maps is still false for the first map because map_() sets it only after this call;
    // setting it earlier would leave the defaults in place and compare the first map against them.
    if (!uvs.has_maps) {
        uvs.set = std::max(set, 0);
        uvs.transform = transform;
        return;
    }
    // For example, with base colour on TEXCOORD_0 and occlusion on TEXCOORD_1, the occlusion map
    // is kept but read with set 0, and the warning says so.
    if (set != uvs.set || transform != uvs.transform) {
        report_.warn("map-coordinates",
                     name + ": its maps use different texture coordinates or transforms; the " +
                         std::string(map.role) + " map uses those of the first map");
    }
}

// Nothing is written to `uvs` until the image is in hand, so a map that fails neither fixes the
// material's coordinates nor marks it as having maps.
std::shared_ptr<Texture> GltfMaterials::map_(const std::string& name, const MapRequest& map,
                                             const TexelRecipe& recipe, TextureSlot slot,
                                             MaterialUvs& uvs) {
    const std::string what = name + ", " + map.role + " map";
    // The cast makes a negative index huge, so this one comparison rejects both ends of the range.
    if (static_cast<size_t>(map.texture) >= model_.textures.size()) {
        report_.leave_out("texture-index",
                          what + ": texture " + std::to_string(map.texture) + " does not exist");
        return nullptr;
    }
    const tinygltf::Texture& texture = model_.textures[static_cast<size_t>(map.texture)];
    if (texture.source < 0 || static_cast<size_t>(texture.source) >= model_.images.size()) {
        report_.leave_out("texture-source", what + ": texture " + std::to_string(map.texture) +
                                                " has no image the engine can read");
        return nullptr;
    }
    const DecodedImage* image = image_(texture.source);
    if (image == nullptr) {
        return nullptr;
    }
    const SamplerState sampler = sampler_(texture.sampler);
    // The baker gets a reference to the image, which images_ goes on owning. One image may be
    // requested several times with different recipes, as metallic-roughness does for its green and
    // blue channels.
    auto made =
        baker_.request("image " + std::to_string(texture.source), *image, recipe, sampler, slot);
    use_coordinates_(name, map, uvs);
    uvs.has_maps = true;
    // Accumulates over the material's maps: one sampler that clamps or mirrors on either axis is
    // enough, and later repeating maps do not clear it.
    uvs.clamps = uvs.clamps || sampler.wrap_s != TextureWrap::Repeat ||
                 sampler.wrap_t != TextureWrap::Repeat;
    return made;
}

SamplerState GltfMaterials::sampler_(int index) const {
    SamplerState state;
    // A texture without a sampler has index -1, which is legal in glTF; it gets the engine's
    // default state, as does an index out of range, without a report.
    if (index < 0 || static_cast<size_t>(index) >= model_.samplers.size()) {
        return state;
    }
    const tinygltf::Sampler& sampler = model_.samplers[static_cast<size_t>(index)];
    state.wrap_s = wrap_mode(sampler.wrapS);
    state.wrap_t = wrap_mode(sampler.wrapT);
    state.min_filter = min_filter(sampler.minFilter);
    // An unset magnification filter ends up as Linear.
    state.mag_filter = sampler.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST ? TextureFilter::Nearest
                                                                            : TextureFilter::Linear;
    return state;
}

const DecodedImage* GltfMaterials::image_(int index) {
    const auto found = images_.find(index);
    // A null entry counts as found: an image that failed before is neither tried nor reported
    // again, however many maps use it.
    if (found != images_.end()) {
        return found->second.get();
    }
    // Creates the null entry before anything can fail, so each early return below leaves the
    // failure recorded. The reference remains valid because std::map does not move its elements.
    std::unique_ptr<DecodedImage>& slot = images_[index];
    const tinygltf::Image& source = model_.images[static_cast<size_t>(index)];
    std::string what = "image " + std::to_string(index);
    if (!source.name.empty()) {
        what += " '" + source.name + "'";
    }
    ImageFile file;
    if (!source.image.empty()) {
        // Embedded (data URI or buffer view): the parser kept the bytes.
        if (!take_map_image(std::string(source.image.begin(), source.image.end()), what, file)) {
            report_.leave_out("image-file", file.failure() + "; its maps are left out");
            return nullptr;
        }
    } else if (source.uri.empty()) {
        report_.leave_out("image-data", what + " has no data; its maps are left out");
        return nullptr;
    } else {
        // glTF writes URIs percent-encoded, so the name is decoded before it is resolved against
        // the folder; "old%20wood.png" means the file "old wood.png".
        const std::string path = resolve_reference(folder_, percent_decode(source.uri));
        if (!open_map_image(path, file)) {
            report_refused_map_image(what, path, file, report_);
            return nullptr;
        }
    }
    // Embedded and external images meet here and are decoded the same way. A null result stays in
    // the slot and marks the image as unusable.
    slot = decode_map_image(file, what, report_);
    return slot.get();
}

}  // namespace slv
