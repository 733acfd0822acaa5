/*
 * Rewrites a copied tree's traversal.glsl as text so that the program's calls to trace_ray reach a
 * benchmark wrapper, while the real traversal lives on under another name. The wrappers keep the
 * original signatures and are appended to the file, after the functions they forward to. A second
 * edit writes two compute programs that cast recorded rays again. Recorder and caster splice in
 * the same buffer declaration, so ray layout and slot numbering agree between them.
 */
#include "traversal_variants.h"

#include <string>

namespace slv::bench {
namespace {

namespace fs = std::filesystem;

// The return type in front makes this match a definition or prototype but not a call such as `if
// (trace_ray(`.
constexpr const char* kTraceRayDefinition = "bool trace_ray(";
constexpr const char* kRenamedDefinition = "bool bench_traced_ray(";

// Trees that walk a vertex's shadow rays in pairs send them through
// find_blockers instead; a variant that changes shadow rays wraps it too.
// Within traversal.glsl every use is renamed (trace_ray's own shadow rays
// call it there, and trace_ray is wrapped already), so the wrapper catches
// the program's calls only.
constexpr const char* kFindBlockersCall = "find_blockers(";
constexpr const char* kRenamedBlockersCall = "bench_found_blockers(";

// Answers that neither segment is blocked, without any traversal. Both hits are still filled, with
// t at the segment's end, because an out parameter is undefined until it is written.
constexpr const char* kSkipShadowPairs = R"(
bvec2 find_blockers(ShadowSegment a, bool ask_a, ShadowSegment b, bool ask_b,
                    out RayHit blocker_a, out RayHit blocker_b) {
    blocker_a = RayHit(a.t_max, 0.0, 0.0, 0u);
    blocker_b = RayHit(b.t_max, 0.0, 0.0, 0u);
    return bvec2(false);
}
)";

// Counts every segment asked for but stores at most one shadow ray per invocation. With ask_a
// false and ask_b true, the count grows by 1 and b is stored. The counters and bench_record come
// from the RecordRays wrapper, which therefore has to precede this text.
constexpr const char* kRecordShadowPairs = R"(
bvec2 find_blockers(ShadowSegment a, bool ask_a, ShadowSegment b, bool ask_b,
                    out RayHit blocker_a, out RayHit blocker_b) {
    uint asked = (ask_a ? 1u : 0u) + (ask_b ? 1u : 0u);
    if (asked > 0u) {
        atomicAdd(bench_ray_counts[2], asked);
        if (bench_closest_rays > 0u && !bench_shadow_recorded) {
            ShadowSegment first = ask_a ? a : b;
            bench_record(2u, first.origin, first.direction, first.t_max);
            bench_shadow_recorded = true;
        }
    }
    return bench_found_blockers(a, ask_a, b, ask_b, blocker_a, blocker_b);
}
)";

// Rays lie in three consecutive blocks by kind: 0 for an invocation's first closest-hit ray, 1 for
// its second, 2 for a shadow ray. With 2 x 2 groups of 16 x 16 there are 1024 slots, so slot 5 of
// kind 2 is element 2053. Slots depend on the group counts and the group size, so a replay has to
// dispatch with the same ones to find its rays. The buffer needs room for three rays per slot.
constexpr const char* kRecordedRays = R"(
struct BenchRay {
    vec4 origin_t_max;
    vec4 direction_valid;  // w = 1 for a recorded ray
};

layout(std430, binding = 5) buffer BenchRays {
    uint bench_ray_counts[4];
    BenchRay bench_rays[];  // kind * bench_slot_count() + bench_slot()
};

uint bench_slot_count() {
    return gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_WorkGroupSize.x * gl_WorkGroupSize.y;
}

uint bench_slot() {
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    return group * gl_WorkGroupSize.x * gl_WorkGroupSize.y + gl_LocalInvocationIndex;
}
)";

// any_hit marks the shadow rays: they are reported as unblocked without traversal, while
// closest-hit rays are forwarded unchanged.
constexpr const char* kSkipShadowRays = R"(
bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    if (any_hit) {
        hit.t = t_max;
        return false;
    }
    return bench_traced_ray(origin, direction, t_max, any_hit, hit);
}
)";

// Closest-hit rays are traversed twice and the caller gets the second result; shadow rays are
// traversed once.
constexpr const char* kDoubleClosestRays = R"(
layout(std430, binding = 5) buffer BenchSink {
    uint bench_sink[];
};

bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    if (!any_hit) {
        RayHit first;
        // Never true, but the compiler cannot tell, so the first trace stays.
        if (bench_traced_ray(origin, direction, t_max, false, first) &&
            first.triangle == 0xffffffffu) {
            bench_sink[0] = first.triangle;
        }
    }
    return bench_traced_ray(origin, direction, t_max, any_hit, hit);
}
)";

// The globals belong to one invocation. Its first closest-hit ray is counted in entry 0 and all
// later ones in entry 1, but only the first two are stored: five such rays add 1 and 4 to the
// counts and fill two slots. A shadow ray is stored only after a closest-hit ray has been traced,
// and only the first one.
constexpr const char* kRecordRays = R"(
uint bench_closest_rays = 0u;
bool bench_shadow_recorded = false;

void bench_record(uint kind, vec3 origin, vec3 direction, float t_max) {
    bench_rays[kind * bench_slot_count() + bench_slot()] =
        BenchRay(vec4(origin, t_max), vec4(direction, 1.0));
}

bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    if (any_hit) {
        atomicAdd(bench_ray_counts[2], 1u);
        if (bench_closest_rays > 0u && !bench_shadow_recorded) {
            bench_record(2u, origin, direction, t_max);
            bench_shadow_recorded = true;
        }
    } else {
        atomicAdd(bench_ray_counts[min(bench_closest_rays, 1u)], 1u);
        if (bench_closest_rays < 2u) {
            bench_record(bench_closest_rays, origin, direction, t_max);
        }
        ++bench_closest_rays;
    }
    return bench_traced_ray(origin, direction, t_max, any_hit, hit);
}
)";

// %ANY_HIT% is replaced by true or false.
constexpr const char* kCastProgram = R"(#version 430 core

// Casts the rays a RecordRays variant recorded, of kind u_ray_kind, through
// this tree's traversal, one invocation per recorded slot: the same rays in
// the same SIMD lanes as in the frame they came from.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

uniform bool u_use_bvh;
uniform uint u_bvh_node_count;
uniform uint u_ray_kind;

#include "bvh_layout.glsl"
#include "traversal.glsl"
%RECORDED_RAYS%
layout(std430, binding = 8) writeonly buffer BenchHits {
    uint bench_hits[];
};

void main() {
    BenchRay ray = bench_rays[u_ray_kind * bench_slot_count() + bench_slot()];
    if (ray.direction_valid.w != 1.0) {
        return;
    }
    RayHit hit;
    bool found = trace_ray(ray.origin_t_max.xyz, ray.direction_valid.xyz, ray.origin_t_max.w,
                           %ANY_HIT%, hit);
    bench_hits[bench_slot()] = found ? 1u : 0u;
}
)";

// The search resumes behind the inserted text, so a replacement that contains `from` cannot loop
// forever: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string wrapper_of(TraversalVariant variant) {
    switch (variant) {
        case TraversalVariant::SkipShadowRays:
            return kSkipShadowRays;
        case TraversalVariant::DoubleClosestRays:
            return kDoubleClosestRays;
        case TraversalVariant::RecordRays:
            // The buffer declaration comes first because the recording code uses its names, and
            // GLSL needs them declared before use.
            return std::string(kRecordedRays) + kRecordRays;
    }
    return "";
}

// The wrapper of find_blockers, for the variants that change shadow rays.
const char* blockers_wrapper_of(TraversalVariant variant) {
    switch (variant) {
        case TraversalVariant::SkipShadowRays:
            return kSkipShadowPairs;
        case TraversalVariant::RecordRays:
            return kRecordShadowPairs;
        case TraversalVariant::DoubleClosestRays:
            break;
    }
    // Null tells wrap_trace_ray to leave find_blockers under its own name.
    return nullptr;
}

}  // namespace

ShaderTree::Edit wrap_trace_ray(TraversalVariant variant) {
    return [variant](const fs::path& shaders, std::string& error) {
        const fs::path traversal = shaders / "raytracing" / "traversal.glsl";
        std::string text;
        if (!read_text(traversal, text, error)) {
            return false;
        }
        const size_t at = text.find(kTraceRayDefinition);
        // With no match there is nothing to wrap, and a second one would keep the old name next to
        // the wrapper. Both cases stop before the file is written.
        if (at == std::string::npos ||
            text.find(kTraceRayDefinition, at + 1) != std::string::npos) {
            error = traversal.string() + " does not define trace_ray exactly once";
            return false;
        }
        text.replace(at, std::string(kTraceRayDefinition).size(), kRenamedDefinition);
        std::string wrappers = wrapper_of(variant);
        const char* blockers_wrapper = blockers_wrapper_of(variant);
        // Runs before the wrappers are joined to the text, since they define find_blockers
        // themselves and must keep that name. Trees without the function get only the trace_ray
        // wrapper.
        if (text.find(kFindBlockersCall) != std::string::npos && blockers_wrapper != nullptr) {
            text = replaced(text, kFindBlockersCall, kRenamedBlockersCall);
            wrappers += blockers_wrapper;
        }
        // The wrappers go at the end so that the renamed functions and the types they use are
        // already declared.
        return write_text(traversal, text + wrappers, error);
    };
}

ShaderTree::Edit add_ray_cast_programs() {
    return [](const fs::path& shaders, std::string& error) {
        // The recorded-ray block is filled in once for both programs. The any-hit flag then
        // becomes a literal in each, which lets the shader compiler specialise the traversal for
        // it.
        const std::string program = replaced(kCastProgram, "%RECORDED_RAYS%", kRecordedRays);
        // If the first write fails, the second is not attempted, so `error` describes the first
        // failure.
        return write_text(shaders / kCastClosestProgram, replaced(program, "%ANY_HIT%", "false"),
                          error) &&
               write_text(shaders / kCastShadowProgram, replaced(program, "%ANY_HIT%", "true"),
                          error);
    };
}

}  // namespace slv::bench
