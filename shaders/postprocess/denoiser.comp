#version 430 core

// Temporal denoiser: an edge-preserving (bilateral) spatial filter of radius
// u_radius over the new image, blended with the previous result by
// u_temporal_weight. The only guide is the image itself, so the range kernel
// compares colours relative to the centre's brightness: neighbours across a
// wall's colour edge or a silhouette differ by far more than the noise and
// get almost no weight.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_input;
layout(binding = 1, rgba32f) uniform writeonly image2D u_output;
layout(binding = 2, rgba32f) uniform readonly image2D u_history;

uniform int u_radius;
uniform float u_temporal_weight;
uniform bool u_has_history;

// Spatial falloff: the kernel's standard deviation is half the radius (plus
// one pixel), so the window edge carries little weight.
// Range falloff: colour differences are measured in units of
// kRangeSigma * (|centre colour| + kRangeFloor). A neighbour across the edge
// between a red and a white wall differs by about the colours' own size and
// keeps a few per cent of the weight at most; one that differs by 20 % noise
// keeps about two thirds.
const float kRangeSigma = 0.3;
const float kRangeFloor = 0.02;
// Radii above this are treated as this: the loop cost grows as r^2.
const int kMaxRadius = 8;

bool is_finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

void main() {
    ivec2 size = imageSize(u_input);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y) {
        return;
    }

    vec4 centre = imageLoad(u_input, pixel);
    vec3 centre_color = is_finite(centre.rgb) ? centre.rgb : vec3(0.0);
    int radius = clamp(u_radius, 0, kMaxRadius);

    float spatial_sigma = 0.5 * float(radius) + 1.0;
    float inv_spatial = 1.0 / (2.0 * spatial_sigma * spatial_sigma);
    float range_scale = kRangeSigma * (length(centre_color) + kRangeFloor);
    float inv_range = 1.0 / (2.0 * range_scale * range_scale);

    vec3 sum = vec3(0.0);
    float weight_sum = 0.0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            ivec2 q = clamp(pixel + ivec2(dx, dy), ivec2(0), size - 1);
            vec3 c = imageLoad(u_input, q).rgb;
            if (!is_finite(c)) {
                continue;
            }
            vec3 difference = c - centre_color;
            float w = exp(-float(dx * dx + dy * dy) * inv_spatial
                          - dot(difference, difference) * inv_range);
            sum += c * w;
            weight_sum += w;
        }
    }
    // The centre always weighs 1, so weight_sum > 0.
    vec3 filtered = weight_sum > 0.0 ? sum / weight_sum : centre_color;

    if (u_has_history) {
        vec3 history = imageLoad(u_history, pixel).rgb;
        if (is_finite(history)) {
            filtered = mix(filtered, history, clamp(u_temporal_weight, 0.0, 1.0));
        }
    }
    imageStore(u_output, pixel, vec4(filtered, 1.0));
}
