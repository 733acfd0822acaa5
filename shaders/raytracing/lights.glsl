// The analytic lights (records in scene_records.glsl): what each sends
// towards a point, for the path tracer's shadow rays and the light tracer's
// photons alike.

// Radiant intensity (W/sr) of a point or spot light towards the unit
// `direction` away from it: intensity * color, within a spot light's cone
// full inside the inner angle and falling smoothly to zero at the outer one.
vec3 radiant_intensity(GpuLight light, vec3 direction) {
    vec3 intensity = light.intensity * light.color;
    if (light.type == kLightSpot) {
        float cos_inner = cos(min(light.inner_angle, light.outer_angle));
        float cos_outer = cos(max(light.inner_angle, light.outer_angle));
        float cos_axis = dot(direction, light.direction);
        intensity *= cos_inner > cos_outer ? smoothstep(cos_outer, cos_inner, cos_axis)
                                            : step(cos_outer, cos_axis);
    }
    return intensity;
}

// Whether a light sits at a point (point and spot lights): those are deltas
// in position, which only light tracing can carry through a mirror.
bool is_positional_light(GpuLight light) {
    return light.type == kLightPoint || light.type == kLightSpot;
}

// Direction towards the light, distance to it (kNoHit for directional
// lights) and the irradiance it delivers to a surface facing it.
bool light_incidence(GpuLight light, vec3 position, out vec3 wi, out float distance_to_light,
                     out vec3 irradiance) {
    if (light.type == kLightDirectional) {
        irradiance = light.intensity * light.color;
        wi = -light.direction;
        distance_to_light = kNoHit;
        return true;
    }
    vec3 to_light = light.position - position;
    float distance2 = dot(to_light, to_light);
    distance_to_light = sqrt(distance2);
    wi = to_light / distance_to_light;
    irradiance = radiant_intensity(light, -wi) / distance2;
    return distance2 > 0.0 && distance_to_light <= light.range;
}
