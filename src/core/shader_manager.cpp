/*
 * Loads the built-in programs and hands out further ones by name from one cache. initialize() runs
 * load_builtin_shaders_(), which puts each program both in a member, for the direct getters, and
 * in the map under a fixed name. load_shader() and load_compute_shader() look in that same map
 * before they build anything, while get_shader() only looks. release() drops both sets of
 * references, after which initialize() can load again.
 */
#include "core/shader_manager.h"

#include "resource/shader.h"
#include "util/logger.h"

namespace slv {

namespace {

constexpr const char* kGBufferVertexPath = "shaders/gbuffer/gbuffer.vert";
constexpr const char* kGBufferFragmentPath = "shaders/gbuffer/gbuffer.frag";
constexpr const char* kScreenBlitVertexPath = "shaders/postprocess/screen_blit.vert";
constexpr const char* kScreenBlitFragmentPath = "shaders/postprocess/screen_blit.frag";
// Taken from the class's public constant, so that this loader and code naming the file through the
// class cannot drift apart.
constexpr const char* kRayTracingPath = ShaderManager::kRayTracingProgramPath;
constexpr const char* kDenoisePath = "shaders/postprocess/denoiser.comp";

}  // namespace

ShaderManager::ShaderManager() = default;

ShaderManager::~ShaderManager() { release(); }

bool ShaderManager::initialize() {
    if (initialized_) {
        SLV_WARN("ShaderManager already initialized");
        return true;
    }
    SLV_INFO("Loading built-in shaders...");
    if (!load_builtin_shaders_()) {
        SLV_ERROR("Failed to load built-in shaders");
        return false;
    }
    // Set only once all four programs have loaded. After a failure it stays false, so another
    // initialize() starts again from the G-buffer program and replaces what the earlier attempt
    // left.
    initialized_ = true;
    SLV_INFO("ShaderManager initialized successfully");
    return true;
}

// Each member is replaced before its program loads, so after a failure the
// member holds the program that failed (program name 0) and the cache does
// not; the passes then see an unlinked shader rather than a stale one.
bool ShaderManager::load_builtin_shaders_() {
    SLV_INFO("Loading G-buffer shaders..");
    gbuffer_shader_ = std::make_shared<Shader>();
    if (!gbuffer_shader_->load(kGBufferVertexPath, kGBufferFragmentPath)) {
        SLV_ERROR("Failed to load G-Buffer shader");
        return false;
    }
    // The map and the member share one object, so get_shader("gbuffer") and get_gbuffer_shader()
    // give the same program. load_shader() called with this name returns it too.
    shaders_["gbuffer"] = gbuffer_shader_;

    SLV_INFO("Loading screen blit shaders...");
    screen_blit_shader_ = std::make_shared<Shader>();
    if (!screen_blit_shader_->load(kScreenBlitVertexPath, kScreenBlitFragmentPath)) {
        SLV_ERROR("Failed to load screen blit shader");
        return false;
    }
    shaders_["screen_blit"] = screen_blit_shader_;
    SLV_INFO("Screen blit shader loaded successfully");

    SLV_INFO("Loading ray tracing compute shader...");
    raytracing_shader_ = std::make_shared<Shader>();
    if (!raytracing_shader_->load_compute(kRayTracingPath)) {
        SLV_ERROR("Failed to load ray tracing shader");
        return false;
    }
    shaders_["raytracing"] = raytracing_shader_;
    SLV_INFO("Ray tracing shader loaded successfully");

    SLV_INFO("Loading denoise compute shader...");
    denoise_shader_ = std::make_shared<Shader>();
    if (!denoise_shader_->load_compute(kDenoisePath)) {
        SLV_ERROR("Failed to load denoise shader");
        return false;
    }
    shaders_["denoise"] = denoise_shader_;
    SLV_INFO("Denoise shader loaded successfully");
    return true;
}

std::shared_ptr<Shader> ShaderManager::load_shader(const std::string& name,
                                                   const std::string& vertex_path,
                                                   const std::string& fragment_path) {
    if (const auto cached = shaders_.find(name); cached != shaders_.end()) {
        SLV_INFO("Shader '" + name + "' loaded from cache");
        return cached->second;
    }
    auto shader = std::make_shared<Shader>();
    if (!shader->load(vertex_path, fragment_path)) {
        SLV_ERROR("Failed to load shader '" + name + "'");
        return nullptr;
    }
    // Reached only after a successful load, so a name that failed can be tried again, with the
    // same paths or others.
    shaders_[name] = shader;
    SLV_INFO("Shader '" + name + "' loaded successfully");
    return shader;
}

std::shared_ptr<Shader> ShaderManager::load_compute_shader(const std::string& name,
                                                           const std::string& compute_path) {
    // Graphics and compute programs share one set of names: a name stored by load_shader() is
    // returned here as it is, without a compute load.
    if (const auto cached = shaders_.find(name); cached != shaders_.end()) {
        SLV_INFO("Compute shader '" + name + "' loaded from cache");
        return cached->second;
    }
    auto shader = std::make_shared<Shader>();
    if (!shader->load_compute(compute_path)) {
        SLV_ERROR("Failed to load compute shader '" + name + "'");
        return nullptr;
    }
    shaders_[name] = shader;
    SLV_INFO("Compute shader '" + name + "' loaded successfully");
    return shader;
}

std::shared_ptr<Shader> ShaderManager::get_shader(const std::string& name) const {
    // A lookup with find() adds nothing, whereas operator[] would leave a null entry that later
    // loads would take for a cached program.
    if (const auto cached = shaders_.find(name); cached != shaders_.end()) {
        return cached->second;
    }
    SLV_WARN("Shader '" + name + "' not found in cache");
    return nullptr;
}

void ShaderManager::release() {
    if (!initialized_) {
        return;
    }
    // The map and the members each hold a reference to the built-in programs, so both must let go
    // before one can be freed.
    shaders_.clear();
    gbuffer_shader_.reset();
    raytracing_shader_.reset();
    denoise_shader_.reset();
    screen_blit_shader_.reset();
    initialized_ = false;
    SLV_INFO("ShaderManager released");
}

}  // namespace slv
