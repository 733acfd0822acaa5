// gleamroom: a Cornell box with a tall white box and a polished metal sphere,
// lit by an emissive ceiling panel and a point light.
#include <memory>

#include "scene/mesh.h"
#include "scene/scene.h"
#include "shell/cornell_box.h"
#include "shell/demo_shell.h"
#include "shell/procedural_meshes.h"
#include "util/logger.h"

const DemoTexts kDemoTexts{
    "Solvane - Cornell Box (Metal Sphere)",
    "Solvane Rendering Engine - Cornell Box with Metal Sphere Demo",
    "Setting up Cornell Box with Metal Sphere scene...",
    "Cornell Box with Metal Sphere demo finished",
    "Solvane - Cornell Box (Metal Sphere) | FPS: ",
};

void setup_cornell_box() {
    using glm::vec3;
    using slv::MaterialType;
    g_scene = std::make_unique<slv::Scene>();

    const CornellMaterials room = add_cornell_materials();
    const uint32_t metal = g_scene->add_material(
        make_material(vec3(0.95f, 0.93f, 0.88f), vec3(0.0f), 1.0f, 0.05f, MaterialType::Metal));
    // Warm glow: in the material list (and so in the packed material data)
    // although no mesh uses it.
    g_scene->add_material(make_material(vec3(1.0f, 0.8f, 0.2f), vec3(5.0f, 4.0f, 1.0f), 0.0f, 0.5f,
                                        MaterialType::Emissive));

    add_cornell_room(room);
    // The sphere rests on the floor: its lowest point is at y = -2.
    auto sphere = slv::create_sphere(0.5f, 32, 16, metal);
    sphere->set_position(vec3(0.55f, -1.5f, 0.35f));
    add_uploaded_mesh(sphere);

    create_demo_camera(45.0f);
    add_demo_light();
    SLV_INFO("Cornell Box with Metal Sphere scene created");
}
