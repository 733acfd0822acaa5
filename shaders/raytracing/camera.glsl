// The camera as the G-buffer saw it: u_inv_view_projection takes clip-space
// points (x, y in -1 ... 1 across the image, depth -1 at the near plane, 1 at
// the far one) back to world space.

uniform mat4 u_inv_view_projection;

vec3 unproject(vec2 ndc, float depth) {
    vec4 p = u_inv_view_projection * vec4(ndc, depth, 1.0);
    return p.xyz / p.w;
}

// The camera ray through the centre of `pixel` of an image of `size`: where
// it leaves the near plane, and its unit direction.
void pixel_centre_ray(ivec2 pixel, ivec2 size, out vec3 near_point, out vec3 direction) {
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(size) * 2.0 - 1.0;
    near_point = unproject(ndc, -1.0);
    direction = normalize(unproject(ndc, 1.0) - near_point);
}
