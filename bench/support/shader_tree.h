#pragma once

// A shaders/ tree the engine can load. The engine reads shaders/ from the
// working directory when a renderer initialises, so a tree is a directory
// that holds shaders/, and loading from it is initialising with that
// directory as the working directory.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/renderer_config.h"

namespace slv {
class Renderer;
class Shader;
}  // namespace slv

namespace slv::bench {

class ShaderTree {
  public:
    // Changes the files of a copied tree (`shaders` is its shaders/ folder);
    // false, with `error` saying why, when it cannot.
    using Edit = std::function<bool(const std::filesystem::path& shaders, std::string& error)>;

    // The tree of the working directory: bench/run starts every benchmark in
    // a demo's run directory, where the build stages the current tree.
    static ShaderTree current();
    // The tree bench/run stages from the baseline revision, named by
    // SLV_BENCH_BASELINE_SHADERS; none when that is unset or holds no tree.
    static std::optional<ShaderTree> baseline();

    ShaderTree(std::string name, std::filesystem::path root);

    const std::string& name() const { return name_; }
    const std::filesystem::path& root() const { return root_; }

    // A copy of this tree in the executable's folder (trees/<name>-<variant>),
    // changed by `edit`; none, with `error` set, when copying or the edit
    // fails.
    std::optional<ShaderTree> copy(const std::string& variant, const Edit& edit,
                                   std::string& error) const;

    // A renderer of `config` whose programs come from this tree, initialised;
    // empty when it does not initialise (the engine logs why).
    std::unique_ptr<Renderer> make_renderer(const RendererConfig& config) const;
    // The compute program at `path` (relative to shaders/), linked; empty
    // when it does not compile (the engine logs why).
    std::shared_ptr<Shader> load_compute(const std::string& path) const;

  private:
    std::string name_;
    std::filesystem::path root_;
};

// Text file helpers for edits.
bool read_text(const std::filesystem::path& path, std::string& text, std::string& error);
bool write_text(const std::filesystem::path& path, const std::string& text, std::string& error);

}  // namespace slv::bench
