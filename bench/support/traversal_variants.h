#pragma once

// Copies of a shader tree whose ray casts are changed for one measurement,
// and the programs that cast recorded rays alone. Every ray of the tracer
// goes through trace_ray (shaders/raytracing/traversal.glsl), or, for the
// shadow rays a vertex walks in pairs, through find_blockers; a variant
// renames those functions and puts wrappers of the same names after them, so
// the rest of the program is the tree's own.

#include <cstdint>

#include "shader_tree.h"

namespace slv::bench {

enum class TraversalVariant {
    SkipShadowRays,     // any-hit rays report no blocker without being traced
    DoubleClosestRays,  // every closest-hit ray is traced twice
    RecordRays,         // rays are counted by kind, and one of each kind per
                        // invocation recorded (kRayRecordBinding)
};

// Kinds of recorded rays, in the order of their sections of the record
// buffer.
enum class RayKind : uint32_t {
    PrimaryBounce = 0,  // the first closest-hit ray of a path: leaves the G-buffer's surface
    DiffuseBounce = 1,  // the second: leaves the first traced hit (in the rooms nearly always
                        // a diffuse wall)
    Shadow = 2,         // the first any-hit ray cast after the first bounce
};
constexpr uint32_t kRayKindCount = 3;

// The record buffer: four uint counters (primary-bounce rays, later
// closest-hit rays, shadow rays, unused), then per kind one 32-byte ray
// (origin and t_max, direction and 1 when recorded) for each invocation of
// the dispatch, in invocation order (work group, then local index).
constexpr uint32_t kRayRecordBinding = 5;
constexpr uint32_t kRayRecordHeaderBytes = 16;
constexpr uint32_t kRecordedRayBytes = 32;
// The cast programs write one uint per invocation here: 1 for a hit (the
// engine binds storage buffers 0 to 7).
constexpr uint32_t kRayHitBinding = 8;

ShaderTree::Edit wrap_trace_ray(TraversalVariant variant);

// Adds the cast programs to a tree: shaders/raytracing/bench_cast_closest.comp
// and bench_cast_shadow.comp trace the recorded rays of the kind in uniform
// u_ray_kind through the tree's own traversal.
ShaderTree::Edit add_ray_cast_programs();
constexpr const char* kCastClosestProgram = "raytracing/bench_cast_closest.comp";
constexpr const char* kCastShadowProgram = "raytracing/bench_cast_shadow.comp";

}  // namespace slv::bench
