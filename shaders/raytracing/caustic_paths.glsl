// Caustics: light that leaves a point or spot light, meets one or more
// near-specular surfaces (mirrors, glass, polished metal) and then a surface
// the camera sees at a pixel, its primary hit. The path tracer finds such a
// path only by the shadow ray of the near-specular vertex, through a lobe
// that hardly ever points at the light (or, for a perfect mirror, never): so
// it came as fireflies, or not at all. The light tracer (caustics.comp)
// follows these paths from the light instead and splats them into the pixel.
//
// The two split path space by vertex type. With caustics on, the light
// tracer covers, and the path tracer leaves out, exactly the paths that run
// camera -> primary hit that is not near-specular -> 1 to kMaxCausticChain
// near-specular vertices -> point or spot light; for the path tracer those
// are the shadow rays to point and spot lights from a vertex that it reached
// from such a primary hit through near-specular vertices only. Every other
// path is the path tracer's alone, so nothing is counted twice or lost.

// Lobes this narrow or narrower count as near-specular (roughness 0.2):
// light sampling through them is what made fireflies, and light tracing
// through them spreads the light no more than a pixel's neighbourhood.
const float kNearSpecularAlpha = 0.04;
// Near-specular vertices a caustic path may have between the light and the
// primary hit (the depth limits them too).
const uint kMaxCausticChain = 8u;

bool is_near_specular(Scatterer s) {
    return s.diffuse_weight <= 0.0 && s.specular_weight > 0.0 && s.alpha < kNearSpecularAlpha;
}

// Near-specular vertices a path of depth `max_depth` can carry from a light
// to the primary hit (it scatters at the primary hit and max_depth more).
uint caustic_chain_limit(uint max_depth) {
    return min(max_depth, kMaxCausticChain);
}

// The splat image: per pixel and colour channel one 64-bit fixed-point sum
// in units of 2^-24, as two 32-bit words in bands of the image's height
// (band 2c the high word of channel c, band 2c + 1 the low one). Integer
// sums do not depend on the order the light tracer's invocations add in, so
// the same frame always splats the same image, and 64 bits hold any
// radiance up to 10^12 at a resolution far below what a float shows.
layout(binding = 9, r32ui) uniform uimage2D u_caustic_splats;

const float kSplatUnitsPerRadiance = 16777216.0;    // 2^24
const float kRadiancePerHighWord = 256.0;           // 2^32 units
const float kLargestSplat = 1e12;

int splat_rows() {
    return imageSize(u_caustic_splats).y / 6;
}

ivec2 splat_texel(ivec2 pixel, int word) {
    return ivec2(pixel.x, pixel.y + word * splat_rows());
}

// Adds `value` (radiance, not negative) to the pixel's splat. The low word's
// carry goes into the high word, so the sum is exact whatever the order.
void add_caustic_splat(ivec2 pixel, vec3 value) {
    for (int c = 0; c < 3; ++c) {
        float radiance = min(value[c], kLargestSplat);
        if (!(radiance > 0.0)) {
            continue;  // also drops what is not a number
        }
        // Both products are exact in single precision: the low word is the
        // bits of radiance x 2^24 below 2^32.
        float high = floor(radiance / kRadiancePerHighWord);
        float low = radiance * kSplatUnitsPerRadiance - high * 4294967296.0;
        uint low_word = uint(clamp(low + 0.5, 0.0, 4294967040.0));
        uint high_word = uint(high);
        uint before = imageAtomicAdd(u_caustic_splats, splat_texel(pixel, 2 * c + 1), low_word);
        if (before + low_word < before) {
            ++high_word;
        }
        if (high_word != 0u) {
            imageAtomicAdd(u_caustic_splats, splat_texel(pixel, 2 * c), high_word);
        }
    }
}

// The pixel's splat, cleared for the next frame.
vec3 take_caustic_splat(ivec2 pixel) {
    vec3 value;
    for (int c = 0; c < 3; ++c) {
        uint high = imageLoad(u_caustic_splats, splat_texel(pixel, 2 * c)).r;
        uint low = imageLoad(u_caustic_splats, splat_texel(pixel, 2 * c + 1)).r;
        value[c] = float(high) * kRadiancePerHighWord + float(low) / kSplatUnitsPerRadiance;
        imageStore(u_caustic_splats, splat_texel(pixel, 2 * c), uvec4(0u));
        imageStore(u_caustic_splats, splat_texel(pixel, 2 * c + 1), uvec4(0u));
    }
    return value;
}
