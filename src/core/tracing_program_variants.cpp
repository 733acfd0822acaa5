/*
 * Picks a ray-tracing program to suit what a scene contains, building it on demand. select() turns
 * the features into an index, returns the program stored there, or builds it with the matching
 * defines and keeps it. Failures are remembered under the same index.
 */
#include "core/tracing_program_variants.h"

#include <filesystem>
#include <system_error>

#include "resource/shader.h"
#include "util/logger.h"

namespace slv {

TracingProgramVariants::TracingProgramVariants(const std::string& program_path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program_path, error);
    program_path_ = error ? program_path : absolute.string();
}

// Defined here, where Shader is a complete type, because destroying the unique_ptr members needs
// its destructor.
TracingProgramVariants::~TracingProgramVariants() = default;

// Bit k set: feature k is absent, in the order of Features. 0 is the full
// program.
size_t TracingProgramVariants::index_of(const Features& features) {
    // A scene with texture maps but neither environment nor dielectrics gives 0 | 2 | 4 = 6.
    return (features.texture_maps ? 0u : 1u) | (features.environment ? 0u : 2u) |
           (features.dielectrics ? 0u : 4u);
}

std::vector<std::string> TracingProgramVariants::defines_for(const Features& features) {
    std::vector<std::string> defines;
    if (!features.texture_maps) {
        defines.emplace_back("SLV_WITHOUT_TEXTURE_MAPS");
    }
    if (!features.environment) {
        defines.emplace_back("SLV_WITHOUT_ENVIRONMENT");
    }
    if (!features.dielectrics) {
        defines.emplace_back("SLV_WITHOUT_DIELECTRICS");
    }
    return defines;
}

const Shader* TracingProgramVariants::select(const Features& features) {
    const size_t index = index_of(features);
    if (index == 0 || failed_[index]) {
        return nullptr;
    }
    if (!variants_[index]) {
        auto variant = std::make_unique<Shader>();
        if (!variant->load_compute(program_path_, defines_for(features))) {
            SLV_WARN(
                "No ray-tracing program without the code its scene lacks: such frames take "
                "the full one");
            // Without this mark every later request for the same features would compile and warn
            // again.
            failed_[index] = true;
            return nullptr;
        }
        variants_[index] = std::move(variant);
    }
    // The pointer stays owned by this object and is valid as long as it lives, since a stored
    // variant is not replaced.
    return variants_[index].get();
}

}  // namespace slv
