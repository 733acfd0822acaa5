// brickroom: a Cornell box with a polished metal back wall and a short box of
// textured brick (albedo, normal, roughness and ambient-occlusion maps).
#include <memory>

#include "resource/texture.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "shell/cornell_box.h"
#include "shell/demo_shell.h"
#include "shell/procedural_meshes.h"
#include "util/logger.h"

const DemoTexts kDemoTexts{
    "Solvane - Cornell Box",           "Solvane Rendering Engine - Cornell Box Demo",
    "Setting up Cornell Box scene...", "Cornell Box demo finished",
    "Solvane - Cornell Box | FPS: ",
};

namespace {

// The brick maps in load order; paths are relative to the working directory.
struct BrickMap {
    const char* path;
    void (slv::Material::*attach)(std::shared_ptr<slv::Texture>);
    const char* loaded;
    const char* failed;
};

const BrickMap kBrickMaps[] = {
    {"examples/assets/brickroom/Bricks092_1K-JPG_Color.jpg", &slv::Material::set_albedo_texture,
     "Loaded albedo texture", "Failed to load albedo texture"},
    {"examples/assets/brickroom/Bricks092_1K-JPG_NormalGL.jpg", &slv::Material::set_normal_texture,
     "Loaded normal texture", "Failed to load normal texture"},
    {"examples/assets/brickroom/Bricks092_1K-JPG_Roughness.jpg",
     &slv::Material::set_roughness_texture, "Loaded roughness texture",
     "Failed to load roughness texture"},
    {"examples/assets/brickroom/Bricks092_1K-JPG_AmbientOcclusion.jpg",
     &slv::Material::set_ao_texture, "Loaded AO texture", "Failed to load AO texture"},
};

// A missing or unreadable image costs only its map: the slot stays empty.
std::shared_ptr<slv::Material> make_brick_material() {
    auto brick = make_material(glm::vec3(1.0f, 0.0f, 1.0f), glm::vec3(0.0f), 0.0f, 0.5f,
                               slv::MaterialType::Diffuse);
    for (const BrickMap& map : kBrickMaps) {
        auto texture = std::make_shared<slv::Texture>();
        if (texture->load_from_file(map.path, true)) {
            ((*brick).*map.attach)(texture);
            SLV_INFO(map.loaded);
        } else {
            SLV_WARN(map.failed);
        }
    }
    return brick;
}

}  // namespace

void setup_cornell_box() {
    using glm::vec3;
    using slv::MaterialType;
    g_scene = std::make_unique<slv::Scene>();

    CornellMaterials room = add_cornell_materials();
    room.back_wall = g_scene->add_material(
        make_material(vec3(0.95f, 0.93f, 0.88f), vec3(0.0f), 1.0f, 0.0f, MaterialType::Metal));
    const uint32_t brick = g_scene->add_material(make_brick_material());
    // Glass and warm glow are in the material list (and so in the packed
    // material data) although no mesh uses them.
    g_scene->add_material(
        make_material(vec3(1.0f), vec3(0.0f), 0.0f, 0.0f, MaterialType::Dielectric));
    g_scene->add_material(make_material(vec3(1.0f, 0.8f, 0.2f), vec3(5.0f, 4.0f, 1.0f), 0.0f, 0.5f,
                                        MaterialType::Emissive));

    add_cornell_room(room);
    // The box builder's per-face tangents follow each face's u direction, as
    // the normal map needs; no compute_tangents here.
    add_uploaded_mesh(slv::create_box(vec3(0.2f, -2.0f, 0.2f), vec3(0.9f, -0.4f, 0.9f), brick));

    create_demo_camera(90.0f);
    add_demo_light();
    SLV_INFO("Cornell Box scene created");
}
