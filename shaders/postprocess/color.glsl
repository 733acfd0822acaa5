// Colour transfer functions shared by the display transform, the G-buffer
// preview and the ray tracer's texture decoding.

// sRGB-encoded value in [0, 1] to linear (the exact piecewise curve).
vec3 srgb_to_linear(vec3 encoded) {
    vec3 low = encoded / 12.92;
    vec3 high = pow((encoded + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThanEqual(encoded, vec3(0.04045)));
}

// Linear value in [0, 1] to sRGB encoding.
vec3 linear_to_srgb(vec3 linear) {
    vec3 low = linear * 12.92;
    vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, lessThanEqual(linear, vec3(0.0031308)));
}
