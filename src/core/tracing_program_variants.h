#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace slv {

class Shader;

// The ray-tracing program and its variants for scenes that lack some of what
// it shades: the same file built with the code of the absent features
// compiled out (SLV_WITHOUT_TEXTURE_MAPS, SLV_WITHOUT_ENVIRONMENT,
// SLV_WITHOUT_DIELECTRICS). A variant makes the same images as the full
// program for such a scene. It exists because a CPU driver such as llvmpipe
// runs every branch of a program whether or not an invocation takes it: the
// map reads, the environment and refraction cost it a fifth of a frame of a
// scene that has none of them.
//
// Shared by the ray tracers of a renderer, so that each variant compiles
// once. A variant is built on its first request; one that fails to build
// logs one warning and leaves its scenes to the full program.
class TracingProgramVariants {
  public:
    // What a scene has that the full program shades.
    struct Features {
        bool texture_maps = true;
        bool environment = true;
        bool dielectrics = true;
    };

    // Variants of the program in the file at `program_path`. A relative path
    // is taken from the working directory now: a variant built later reads
    // the same file wherever the working directory has gone by then.
    explicit TracingProgramVariants(const std::string& program_path);
    ~TracingProgramVariants();

    TracingProgramVariants(const TracingProgramVariants&) = delete;
    TracingProgramVariants& operator=(const TracingProgramVariants&) = delete;

    // The variant to trace a scene with `features`; none (the full program's
    // part) when the scene has all of them or the variant failed to build.
    // Needs a current GL context on a variant's first request.
    const Shader* select(const Features& features);
    // The defines that build the variant for `features`.
    static std::vector<std::string> defines_for(const Features& features);

  private:
    static constexpr size_t kVariantCount = 8;  // one per subset of the three features
    static size_t index_of(const Features& features);

    std::string program_path_;
    std::array<std::unique_ptr<Shader>, kVariantCount> variants_;
    std::array<bool, kVariantCount> failed_{};
};

}  // namespace slv
