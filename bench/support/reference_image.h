#pragma once

// Long renders of the engine itself that short renders are measured
// against, cached in the executable's folder (references/<name>.pfm, with
// the key it was rendered under in <name>.key) so that a run renders one only
// when none matches: when the scene or the settings changed, or when
// SLV_BENCH_RERENDER_REFERENCE=1 asks for it. A change of the shaders alone
// keeps the cached image, so later shaders are measured against what the
// earlier ones converged to.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace slv {
class Scene;
}

namespace slv::bench {

struct ReferenceRequest {
    std::string name;  // file name without extension
    std::string key;   // everything the image depends on, as text
    uint32_t width = 0;
    uint32_t height = 0;
};

// The cached image of `request`, or the one `render` makes (width * height RGBA
// floats, row 0 at the bottom), which is then cached; none, with `error`
// set, when rendering or caching fails.
std::optional<std::vector<float>> reference_image(const ReferenceRequest& request,
                                                  const std::function<std::vector<float>()>& render,
                                                  std::string& error);

// A hash of everything in the scene a render depends on: geometry,
// transforms, materials, lights, the environment light's presence and the
// camera.
uint32_t scene_fingerprint(const Scene& scene);

}  // namespace slv::bench
