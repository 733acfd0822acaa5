// Light from infinitely far away, seen by every ray that leaves the scene:
// u_environment_radiance, times the equirectangular image on texture unit 9
// when there is one, read texel by texel (the radiance is constant over a
// pixel, as the importance table assumes).
//
// Mapping (world space, +Y up): column u in [0, 1) is the longitude
// phi = 2 pi u, measured from -Z towards +X; row v in [0, 1) is the polar
// angle theta = pi v from +Y, so row 0 is the zenith.
//
// Light sampling picks directions uniformly over the sphere or, for an
// importance-sampled image, by the table in storage buffer 7: a row by the
// marginal CDF (height + 1 values), then a column by that row's conditional
// CDF (width + 1 values each, after the marginal). A pixel's probability is
// the product of its two CDF steps, and a pixel spans
// (2 pi / width) (pi / height) sin(theta) of solid angle.

const uint kEnvironmentNone = 0u;        // rays that leave the scene find black
const uint kEnvironmentUniform = 1u;     // the radiance alone, sampled uniformly
const uint kEnvironmentImage = 2u;       // radiance x image, sampled uniformly
const uint kEnvironmentImportance = 3u;  // radiance x image, sampled by the table

// Built with SLV_WITHOUT_ENVIRONMENT for scenes without an environment (see
// raytracing.comp).
#ifdef SLV_WITHOUT_ENVIRONMENT
const uint u_environment_mode = kEnvironmentNone;
#else
uniform uint u_environment_mode;
#endif
uniform vec3 u_environment_radiance;

layout(binding = 9) uniform sampler2D u_environment_image;
layout(std430, binding = 7) readonly buffer EnvironmentTable {
    float environment_cdf[];
};

bool environment_present() {
    return u_environment_mode != kEnvironmentNone;
}

vec2 direction_to_equirect(vec3 d) {
    float u = atan(d.x, -d.z) / (2.0 * kPi);
    float v = acos(clamp(d.y, -1.0, 1.0)) / kPi;
    return vec2(u < 0.0 ? u + 1.0 : u, v);
}

vec3 equirect_to_direction(vec2 uv) {
    float phi = 2.0 * kPi * uv.x;
    float theta = kPi * uv.y;
    float sin_theta = sin(theta);
    return vec3(sin_theta * sin(phi), cos(theta), -sin_theta * cos(phi));
}

ivec2 environment_texel(vec3 d, ivec2 size) {
    return min(ivec2(direction_to_equirect(d) * vec2(size)), size - 1);
}

vec3 environment_radiance(vec3 d) {
    if (u_environment_mode == kEnvironmentNone) {
        return vec3(0.0);
    }
    vec3 radiance = u_environment_radiance;
    if (u_environment_mode != kEnvironmentUniform) {
        ivec2 size = textureSize(u_environment_image, 0);
        radiance *= texelFetch(u_environment_image, environment_texel(d, size), 0).rgb;
    }
    return radiance;
}

// Probability of the table's pixel p: its row's step in the marginal CDF
// times its own step in the row's CDF.
float environment_pixel_probability(ivec2 p, ivec2 size) {
    uint row = uint(p.y);
    uint base = uint(size.y + 1) + row * uint(size.x + 1) + uint(p.x);
    return (environment_cdf[row + 1u] - environment_cdf[row]) *
           (environment_cdf[base + 1u] - environment_cdf[base]);
}

// Density per solid angle with which light sampling picks direction d.
float environment_pdf(vec3 d) {
    if (u_environment_mode == kEnvironmentNone) {
        return 0.0;
    }
    if (u_environment_mode != kEnvironmentImportance) {
        return 1.0 / (4.0 * kPi);
    }
    float sin_theta = length(d.xz);
    if (!(sin_theta > 0.0)) {
        return 0.0;  // the poles have no area
    }
    ivec2 size = textureSize(u_environment_image, 0);
    float probability = environment_pixel_probability(environment_texel(d, size), size);
    return probability * float(size.x) * float(size.y) / (2.0 * kPi * kPi * sin_theta);
}

// The step of the CDF of `count` steps at `base` that holds u (cdf[i] <= u <
// cdf[i + 1]; steps of zero width are never chosen), and where u falls within
// it, from 0 to 1.
uint find_cdf_step(uint base, uint count, float u, out float within) {
    uint low = 0u;
    uint high = count;
    while (high - low > 1u) {
        uint middle = (low + high) / 2u;
        if (environment_cdf[base + middle] <= u) {
            low = middle;
        } else {
            high = middle;
        }
    }
    float start = environment_cdf[base + low];
    float width = environment_cdf[base + low + 1u] - start;
    within = width > 0.0 ? clamp((u - start) / width, 0.0, 1.0) : 0.5;
    return low;
}

// A direction picked by the light sampling of the environment (u.x picks the
// row, u.y the column).
vec3 sample_environment(vec2 u) {
    if (u_environment_mode != kEnvironmentImportance) {
        float z = 1.0 - 2.0 * u.x;
        float r = sqrt(max(1.0 - z * z, 0.0));
        float phi = 2.0 * kPi * u.y;
        return vec3(r * cos(phi), z, r * sin(phi));
    }
    ivec2 size = textureSize(u_environment_image, 0);
    float within_row, within_column;
    uint row = find_cdf_step(0u, uint(size.y), u.x, within_row);
    uint base = uint(size.y + 1) + row * uint(size.x + 1);
    uint column = find_cdf_step(base, uint(size.x), u.y, within_column);
    vec2 uv = (vec2(float(column), float(row)) + vec2(within_column, within_row)) / vec2(size);
    return equirect_to_direction(uv);
}
