#pragma once

#include <cstdint>

namespace slv {

class Material;
class Scene;

// The scene index of a copy of `material` with every map slot empty, for a
// mesh without texture coordinates (its maps, sampled at (0, 0) everywhere,
// would paint it in one texel's colour). The copy is added to the scene the
// first time; `copy_index` remembers where (-1: not yet).
uint32_t index_without_maps(const Material& material, int32_t& copy_index, Scene& scene);

}  // namespace slv
