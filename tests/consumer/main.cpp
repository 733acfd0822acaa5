// Builds the BVH of one triangle through the installed engine, asks the
// installed importer for a file that is not there, and checks that the
// installed shader tree holds the ray-tracing program. Needs no display.
#include <cstdio>
#include <fstream>
#include <memory>

#include "core/bvh/bvh.h"
#include "core/renderer.h"
#include "io/scene_importer.h"
#include "scene/scene.h"
#include "util/revision.h"

int main() {
    slv::Scene scene;
    auto mesh = std::make_shared<slv::Mesh>();
    mesh->set_vertices({slv::Vertex{{0, 0, 0}, {0, 0, 1}, {0, 0}, {1, 0, 0}},
                        slv::Vertex{{1, 0, 0}, {0, 0, 1}, {1, 0}, {1, 0, 0}},
                        slv::Vertex{{0, 1, 0}, {0, 0, 1}, {0, 1}, {1, 0, 0}}});
    mesh->set_indices({0, 1, 2});
    scene.add_mesh(mesh);

    slv::BVH bvh;
    if (!bvh.build(scene.get_meshes()) || bvh.get_nodes().size() != 1) {
        std::fprintf(stderr, "consumer: the BVH of one triangle is not one leaf\n");
        return 1;
    }
    // Constructing and destroying a renderer that was never initialised
    // makes no GL call; it proves the core library links.
    slv::Renderer renderer(slv::RendererConfig{});
    if (renderer.is_initialized() || slv::compiled_engine_revision() != 2) {
        std::fprintf(stderr, "consumer: not the current engine revision\n");
        return 1;
    }
    // The importer links, and refuses a file that is not there before it
    // needs a GL context.
    if (slv::SceneImporter::import_file("no-such-scene.glb") != nullptr) {
        std::fprintf(stderr, "consumer: a missing scene file was imported\n");
        return 1;
    }
    if (!std::ifstream(SLV_SHADER_DIR "/raytracing/raytracing.comp")) {
        std::fprintf(stderr, "consumer: no ray-tracing program in %s\n", SLV_SHADER_DIR);
        return 1;
    }
    std::printf("consumer: engine revision %d, shaders in %s\n", slv::compiled_engine_revision(),
                SLV_SHADER_DIR);
    return 0;
}
