/*
 * Builds the shared parts of a Cornell box straight into g_scene: materials, meshes, a camera and
 * a point light. A program must assign g_scene first, because apart from make_material the
 * functions here use it unchecked, and the GL context must be current, because meshes are uploaded
 * as they are added. Material indices link the steps: add_cornell_materials returns them, the
 * program may replace one, and add_cornell_room puts them on the meshes.
 */
#include "shell/cornell_box.h"

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "shell/procedural_meshes.h"

std::shared_ptr<slv::Material> make_material(const glm::vec3& albedo, const glm::vec3& emission,
                                             float metallic, float roughness,
                                             slv::MaterialType type) {
    auto material = std::make_shared<slv::Material>();
    material->set_albedo(albedo);
    material->set_emission(emission);
    material->set_metallic(metallic);
    material->set_roughness(roughness);
    material->set_type(type);
    return material;
}

// The vertices and indices must be complete by now, because the upload happens here, before the
// scene receives the mesh.
void add_uploaded_mesh(const std::shared_ptr<slv::Mesh>& mesh) {
    mesh->upload_to_gpu();
    g_scene->add_mesh(mesh);
}

CornellMaterials add_cornell_materials() {
    using glm::vec3;
    using slv::MaterialType;
    CornellMaterials room{};
    room.white = g_scene->add_material(
        make_material(vec3(0.73f), vec3(0.0f), 0.0f, 0.5f, MaterialType::Diffuse));
    room.red = g_scene->add_material(
        make_material(vec3(0.65f, 0.05f, 0.05f), vec3(0.0f), 0.0f, 0.5f, MaterialType::Diffuse));
    room.green = g_scene->add_material(
        make_material(vec3(0.12f, 0.45f, 0.15f), vec3(0.0f), 0.0f, 0.5f, MaterialType::Diffuse));
    room.light_panel = g_scene->add_material(
        make_material(vec3(1.0f), vec3(15.0f), 0.0f, 0.5f, MaterialType::Emissive));
    // Only the index is shared, so a program can put another index here, as brickroom does with
    // its metal, and leave floor, ceiling and box white.
    room.back_wall = room.white;
    return room;
}

// Nothing closes the side at z = 2, through which the camera looks in from z = 4.5. The panel's
// small gap keeps it out of the ceiling's plane, where neither surface would be clearly in front.
void add_cornell_room(const CornellMaterials& m) {
    using glm::vec3;
    // Seen from inside, the walls wind clockwise while their normals point
    // into the room; the raster pass does not cull, so only the normals matter.
    add_uploaded_mesh(slv::create_quad(vec3(-2, -2, -2), vec3(2, -2, -2), vec3(2, -2, 2),
                                       vec3(-2, -2, 2), vec3(0, 1, 0), m.white));  // floor
    add_uploaded_mesh(slv::create_quad(vec3(-2, 2, 2), vec3(2, 2, 2), vec3(2, 2, -2),
                                       vec3(-2, 2, -2), vec3(0, -1, 0), m.white));  // ceiling
    add_uploaded_mesh(slv::create_quad(vec3(-2, -2, -2), vec3(-2, 2, -2), vec3(2, 2, -2),
                                       vec3(2, -2, -2), vec3(0, 0, 1), m.back_wall));
    add_uploaded_mesh(slv::create_quad(vec3(-2, -2, 2), vec3(-2, 2, 2), vec3(-2, 2, -2),
                                       vec3(-2, -2, -2), vec3(1, 0, 0), m.red));  // left wall
    add_uploaded_mesh(slv::create_quad(vec3(2, -2, -2), vec3(2, 2, -2), vec3(2, 2, 2),
                                       vec3(2, -2, 2), vec3(-1, 0, 0), m.green));  // right wall
    // The panel hangs 0.01 below the ceiling and faces down.
    add_uploaded_mesh(slv::create_quad(vec3(-0.5f, 1.99f, -0.5f), vec3(0.5f, 1.99f, -0.5f),
                                       vec3(0.5f, 1.99f, 0.5f), vec3(-0.5f, 1.99f, 0.5f),
                                       vec3(0, -1, 0), m.light_panel));
    // Its base stands on the floor at y = -2 and its top at 0.6 stays 1.4 below the ceiling. The
    // smaller corner comes first, because create_box does not sort them.
    add_uploaded_mesh(
        slv::create_box(vec3(-0.7f, -2.0f, -0.7f), vec3(-0.2f, 0.6f, -0.2f), m.white));
}

void create_demo_camera(float fov_degrees) {
    g_camera = std::make_shared<slv::Camera>();
    g_camera->set_position(g_cameraPos);
    g_camera->set_target(g_cameraTarget);
    g_camera->set_up(g_cameraUp);
    // The opening lies 2.5 in front of the start position. At 90 degrees the view reaches 2.5 to
    // each side there, enough for the room's half-width of 2; at 45 degrees it reaches about 1.04.
    g_camera->set_perspective(fov_degrees, 1.0f, 0.1f, 100.0f);  // square window
    g_scene->set_camera(g_camera);
}

void add_demo_light() {
    auto light = std::make_shared<slv::Light>();
    light->set_type(slv::LightType::Point);
    // At 1.8 the light is 0.19 below the panel, so the panel does not stand between it and the
    // room.
    light->set_position(glm::vec3(0.0f, 1.8f, 0.0f));
    light->set_color(glm::vec3(1.0f));
    light->set_intensity(10.0f);
    light->set_range(10.0f);
    g_scene->add_light(light);
}
