// Random numbers for the paths: an Owen-scrambled Sobol' sequence indexed by
// sample (frame * samples per pixel + sample), one decorrelated 2D pattern
// per dimension pair and pixel (Burley 2020, "Practical Hash-based Owen
// Scrambling"). Successive frames fill the sample space evenly, so the mean
// converges at least as fast as with independent random numbers and usually
// faster; the scrambles come from hashes of the pixel and dimension, so
// neighbouring pixels are decorrelated and the same frame always yields the
// same numbers.

// One round of the PCG-RXS-M-XS permutation (a good 32-bit integer hash).
uint pcg_hash(uint value) {
    uint state = value * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Random permutation of x that only lets lower bits affect higher ones
// (Laine and Karras): on bit-reversed values that is a nested uniform scramble.
uint laine_karras_permutation(uint x, uint seed) {
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return x;
}

uint nested_uniform_scramble(uint x, uint seed) {
    return bitfieldReverse(laine_karras_permutation(bitfieldReverse(x), seed));
}

// Second Sobol' dimension (the first is the bit-reversed index). Its
// generator matrix is Pascal's triangle mod 2: bit 31 - j of the result is
// the parity of the index bits k with C(k, j) odd, which by Lucas' theorem
// are the k whose bits include j's. That parity over supersets takes five
// shift-and-mask steps, one per bit of j, where the loop over the index's
// bits took up to 32 turns, and as many for every invocation of a SIMD group
// as the longest needed.
uint sobol_second_dimension(uint index) {
    uint y = index;
    y ^= (y >> 1u) & 0x55555555u;
    y ^= (y >> 2u) & 0x33333333u;
    y ^= (y >> 4u) & 0x0F0F0F0Fu;
    y ^= (y >> 8u) & 0x00FF00FFu;
    y ^= (y >> 16u) & 0x0000FFFFu;
    return bitfieldReverse(y);
}

const float kUnitFromBits = 1.0 / 4294967296.0;

// The random state of one path: where it is in the sequence, and the pixel's
// scramble seed; each request moves to the next dimension.
struct PathSampler {
    uint index;
    uint pixel_seed;
    uint dimension;
};

PathSampler start_path_sampler(uvec2 pixel, uint sample_index) {
    return PathSampler(sample_index, pcg_hash(pixel.x ^ pcg_hash(pixel.y)), 0u);
}

// Top 24 bits as a float in [0, 1), so that it never rounds up to 1.
float unit_float(uint bits) {
    return float(bits >> 8u) * (1.0 / 16777216.0);
}

// A 2D point of an Owen-scrambled Sobol' pattern of its own.
vec2 next_sample_2d(inout PathSampler rng) {
    uint seed = pcg_hash(rng.pixel_seed ^ pcg_hash(rng.dimension));
    ++rng.dimension;
    uint shuffled = nested_uniform_scramble(rng.index, seed);
    uint x = nested_uniform_scramble(bitfieldReverse(shuffled), pcg_hash(seed ^ 0x9e3779b9u));
    uint y = nested_uniform_scramble(sobol_second_dimension(shuffled), pcg_hash(seed ^ 0x7f4a7c15u));
    return vec2(unit_float(x), unit_float(y));
}

// A 1D point: the scrambled van der Corput sequence of its own dimension.
float next_sample_1d(inout PathSampler rng) {
    uint seed = pcg_hash(rng.pixel_seed ^ pcg_hash(rng.dimension));
    ++rng.dimension;
    uint shuffled = nested_uniform_scramble(rng.index, seed);
    return unit_float(nested_uniform_scramble(bitfieldReverse(shuffled), pcg_hash(seed ^ 0x9e3779b9u)));
}
