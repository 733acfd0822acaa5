// The entry point both demo programs share. Compiled into each program (not
// into the shell library, whose users bring their own main).
#include <exception>
#include <memory>
#include <string>

#include "core/renderer.h"
#include "shell/demo_shell.h"
#include "util/logger.h"

namespace {

const char* const kRule = "===========================================";

// The configuration both demos render with: 800 x 800, one sample per pixel
// and frame, four bounces, accumulation and BVH on, denoiser off.
slv::RendererConfig demo_renderer_config() {
    slv::RendererConfig config;
    config.width = 800;
    config.height = 800;
    config.samples_per_pixel = 1;
    config.max_depth = 4;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_denoiser = false;
    return config;
}

}  // namespace

// The engine reports its own failures; whatever still escapes (memory that
// ran out outside a loader) ends the demo with one line and the usual
// cleanup instead of an abort.
int main() try {
    SLV_INFO(kRule);
    SLV_INFO(kDemoTexts.banner);
    SLV_INFO(kRule);

    if (!init_window()) {
        cleanup();
        SLV_ERROR("Failed to initialize window");
        slv::Logger::shutdown();
        return -1;
    }

    SLV_INFO(kDemoTexts.setup_message);
    setup_cornell_box();

    SLV_INFO("Initializing renderer...");
    g_renderer = std::make_unique<slv::Renderer>(demo_renderer_config());
    if (!g_renderer->initialize()) {
        SLV_ERROR("Failed to initialize renderer");
        cleanup();
        slv::Logger::shutdown();
        return -1;
    }

    SLV_INFO(kRule);
    SLV_INFO("Renderer initialized successfully!");
    SLV_INFO("Controls:");
    SLV_INFO("  WASD - Move Camera");
    SLV_INFO("  Hold Left Mouse Button - Rotate Camera");
    SLV_INFO("  ESC - Exit");
    SLV_INFO(kRule);

    render_loop();
    cleanup();

    SLV_INFO(kDemoTexts.final_message);
    slv::Logger::shutdown();
    return 0;
} catch (const std::exception& error) {
    SLV_ERROR(describe_exception(error));
    cleanup();
    slv::Logger::shutdown();
    return -1;
}
