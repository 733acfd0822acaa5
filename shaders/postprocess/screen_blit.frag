#version 430 core

// Display transform of the linear radiance image: exposure, a filmic tone
// curve, the sRGB transfer function and a little dither against banding in
// the 8-bit window. Everything before this pass stays linear.

#include "color.glsl"

in vec2 v_tex_coord;

uniform sampler2D u_texture;
// Radiance to scene exposure; 1 shows a white diffuse wall lit to radiance 1
// at the curve's mid-tones. A viewer sets it to brighten or darken the
// picture; a program that never sets it gets 1.
uniform float u_exposure = 1.0;

out vec4 o_color;

// Filmic curve fitted to the ACES reference rendering transform (Narkowicz):
// a toe in the shadows, a soft shoulder that keeps bright emitters from
// clipping hard.
vec3 filmic(vec3 x) {
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

// Triangular-distributed noise in (-1, 1) from the pixel position; one step of
// 8-bit dither hides the bands of slow gradients.
float triangular_dither(vec2 pixel) {
    uvec2 p = uvec2(pixel);
    uint h = p.x * 1664525u + p.y * 1013904223u;
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    float a = float(h & 0xFFFFu) / 65536.0;
    float b = float(h >> 16u) / 65536.0;
    return a - b;
}

void main() {
    vec3 radiance = texture(u_texture, v_tex_coord).rgb;
    // A non-finite texel (never written by the tracer, but a texture from
    // elsewhere may hold one) shows as black instead of poisoning the curve.
    if (any(isnan(radiance)) || any(isinf(radiance))) {
        radiance = vec3(0.0);
    }
    vec3 display = linear_to_srgb(filmic(max(radiance, 0.0) * u_exposure));
    display += triangular_dither(gl_FragCoord.xy) / 255.0;
    o_color = vec4(clamp(display, 0.0, 1.0), 1.0);
}
