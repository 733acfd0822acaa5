#pragma once

// The engine is compiled twice from one tree. Revision 2 is the current engine;
// revision 1 is the earlier one that brickroom links. The build defines
// SLV_ENGINE_REVISION per library target; code that differs between the two
// branches on kEngineRevision (with `if constexpr` where both sides compile).
#ifndef SLV_ENGINE_REVISION
#error "SLV_ENGINE_REVISION must be defined by the build (1 or 2)"
#endif

namespace slv {

inline constexpr int kEngineRevision = SLV_ENGINE_REVISION;
inline constexpr bool kEarlierRevision = kEngineRevision == 1;

static_assert(kEngineRevision == 1 || kEngineRevision == 2, "unknown engine revision");

}  // namespace slv

namespace slv {

// The revision the linked engine library was compiled for (a test can tell the
// two libraries apart through it).
int compiled_engine_revision();

}  // namespace slv
