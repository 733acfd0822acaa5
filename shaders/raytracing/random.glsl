// Random numbers: a PCG generator per path, seeded by hashing the pixel, the
// frame and the sample, so neighbouring pixels and successive frames are
// decorrelated and the same frame always yields the same numbers.

// One round of the PCG-RXS-M-XS permutation (a good 32-bit integer hash).
uint pcg_hash(uint value) {
    uint state = value * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

uint seed_random(uvec2 pixel, uint frame, uint sample_index) {
    return pcg_hash(pixel.x ^ pcg_hash(pixel.y ^ pcg_hash(frame ^ pcg_hash(sample_index))));
}

// Uniform in [0, 1): the top 24 bits of the next state, exactly representable.
float next_random(inout uint state) {
    state = state * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    word = (word >> 22u) ^ word;
    return float(word >> 8u) * (1.0 / 16777216.0);
}

vec2 next_random2(inout uint state) {
    float a = next_random(state);
    return vec2(a, next_random(state));
}
