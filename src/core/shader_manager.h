#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace slv {

class Shader;

// Loads the engine's four built-in programs from the shaders/ tree of the
// working directory and keeps a name-keyed cache through which further
// programs are loaded once and shared. Programs are shared with the passes, so
// one outlives the manager while a pass still holds it.
class ShaderManager {
  public:
    // The ray-tracing program's file, relative to the working directory.
    static constexpr const char* kRayTracingProgramPath = "shaders/raytracing/raytracing.comp";

    ShaderManager();
    ~ShaderManager();
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // Loads the built-in programs in order: G-buffer, screen blit, ray tracing,
    // denoise. The first failure stops the sequence.
    bool initialize();

    // Cached loads: a name already in the cache returns the cached program
    // whatever paths are given; a failed load caches nothing.
    std::shared_ptr<Shader> load_shader(const std::string& name, const std::string& vertex_path,
                                        const std::string& fragment_path);
    std::shared_ptr<Shader> load_compute_shader(const std::string& name,
                                                const std::string& compute_path);
    std::shared_ptr<Shader> get_shader(const std::string& name) const;

    const std::shared_ptr<Shader>& get_gbuffer_shader() const { return gbuffer_shader_; }
    const std::shared_ptr<Shader>& get_raytracing_shader() const { return raytracing_shader_; }
    const std::shared_ptr<Shader>& get_denoise_shader() const { return denoise_shader_; }
    const std::shared_ptr<Shader>& get_screen_blit_shader() const { return screen_blit_shader_; }

    bool is_initialized() const { return initialized_; }

    void release();

  private:
    bool load_builtin_shaders_();

    std::unordered_map<std::string, std::shared_ptr<Shader>> shaders_;
    std::shared_ptr<Shader> gbuffer_shader_;
    std::shared_ptr<Shader> raytracing_shader_;
    std::shared_ptr<Shader> denoise_shader_;
    std::shared_ptr<Shader> screen_blit_shader_;
    bool initialized_ = false;
};

}  // namespace slv
