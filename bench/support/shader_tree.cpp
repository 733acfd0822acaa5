/*
 * Loads renderers and compute programs from a chosen directory by switching the working directory
 * while they load, since shader paths are relative to it. Variants come from copying a tree's
 * shaders/ folder next to the executable and running an edit over the copy, which leaves the
 * source tree as it was. The working directory belongs to the whole process, so no other thread
 * may resolve relative paths during a load.
 */
#include "shader_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "bench_environment.h"
#include "core/renderer.h"
#include "resource/shader.h"

namespace slv::bench {
namespace {

namespace fs = std::filesystem;

// The working directory for the life of the object.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
        std::error_code ignored;  // a tree that is not there fails to load, and says so
        fs::current_path(directory, ignored);
    }
    // The non-throwing overload matters here, because an exception leaving a destructor ends the
    // program.
    ~WorkingDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    fs::path previous_;
};

// One file stands for the whole tree, and a path that cannot be examined counts as no tree instead
// of throwing.
bool holds_tree(const fs::path& root) {
    std::error_code error;
    return fs::is_regular_file(root / "shaders" / "raytracing" / "raytracing.comp", error);
}

}  // namespace

// current_path() returns an absolute path, so the tree keeps naming this directory after the
// working directory changes.
ShaderTree ShaderTree::current() { return ShaderTree("current", fs::current_path()); }

std::optional<ShaderTree> ShaderTree::baseline() {
    const char* root = std::getenv("SLV_BENCH_BASELINE_SHADERS");
    if (root == nullptr || !holds_tree(root)) {
        return std::nullopt;
    }
    return ShaderTree("baseline", root);
}

ShaderTree::ShaderTree(std::string name, std::filesystem::path root)
    : name_(std::move(name)), root_(std::move(root)) {}

std::optional<ShaderTree> ShaderTree::copy(const std::string& variant, const Edit& edit,
                                           std::string& error) const {
    const fs::path root = executable_directory() / "trees" / (name_ + "-" + variant);
    std::error_code failure;
    // An earlier run's copy has to go first: fs::copy reports an error for files that already
    // exist, and files since dropped from the source would linger.
    fs::remove_all(root, failure);
    fs::create_directories(root, failure);
    if (!failure) {
        fs::copy(root_ / "shaders", root / "shaders", fs::copy_options::recursive, failure);
    }
    if (failure) {
        error = "cannot copy " + (root_ / "shaders").string() + " to " + root.string() + ": " +
                failure.message();
        return std::nullopt;
    }
    // A failed edit leaves its partly changed copy on disk until the next copy of the same variant
    // removes it.
    if (!edit(root / "shaders", error)) {
        return std::nullopt;
    }
    return ShaderTree(name_ + "-" + variant, root);
}

std::unique_ptr<Renderer> ShaderTree::make_renderer(const RendererConfig& config) const {
    // Declared first so that it spans both construction and initialize(); either return restores
    // the previous directory.
    WorkingDirectory directory(root_);
    auto renderer = std::make_unique<Renderer>(config);
    if (!renderer->initialize()) {
        return nullptr;
    }
    return renderer;
}

std::shared_ptr<Shader> ShaderTree::load_compute(const std::string& path) const {
    WorkingDirectory directory(root_);
    auto shader = std::make_shared<Shader>();
    if (!shader->load_compute("shaders/" + path)) {
        return nullptr;
    }
    return shader;
}

bool read_text(const std::filesystem::path& path, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path.string();
        return false;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    text = contents.str();
    return true;
}

bool write_text(const std::filesystem::path& path, const std::string& text, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace slv::bench
