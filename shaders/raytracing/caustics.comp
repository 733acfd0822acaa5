#version 430 core

// Light tracer for caustics (caustic_paths.glsl says which paths it
// covers). Each invocation sends one photon from a point or spot light
// towards the scene's near-specular surfaces, follows it through them, and
// where it then meets the surface the camera sees at a pixel, adds to that
// pixel's splat the radiance the pixel sees of it. The ray-tracing program
// adds the splats to its frame and clears them.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

uniform bool u_use_bvh;
uniform uint u_bvh_node_count;
uniform uint u_frame_count;
uniform uint u_max_depth;
uniform uint u_light_count;
uniform bool u_enable_textures;
uniform mat4 u_view_projection;
uniform vec3 u_camera_position;
uniform vec3 u_camera_forward;  // unit
// Area of a pixel on the image plane one unit in front of the camera.
uniform float u_pixel_area;
uniform uint u_photons_per_light;
// Bounding spheres (centre, radius) that hold every surface that can be
// near-specular. Photons go only towards them: a photon in any other
// direction meets something else first, which ends its caustic.
const uint kMaxCasters = 16u;
uniform vec4 u_casters[kMaxCasters];
uniform uint u_caster_count;

#include "gbuffer_images.glsl"
#include "../gbuffer/gbuffer_layout.glsl"
#include "bvh_layout.glsl"
#include "scene_records.glsl"
#include "../postprocess/color.glsl"
#include "random.glsl"
#include "camera.glsl"
#include "traversal.glsl"
#include "bsdf.glsl"
#include "surface.glsl"
#include "lights.glsl"
#include "caustic_paths.glsl"

// The cone of directions from `light` that meets a caster, and its solid
// angle (the whole sphere for a light inside it).
struct Cone {
    vec3 axis;
    float cos_half_angle;
    float solid_angle;
};

Cone caster_cone(vec3 light, vec4 caster) {
    vec3 to_caster = caster.xyz - light;
    float distance2 = dot(to_caster, to_caster);
    float radius2 = caster.w * caster.w;
    if (!(distance2 > radius2)) {
        return Cone(vec3(0.0, 0.0, 1.0), -1.0, 4.0 * kPi);
    }
    // 1 - cos without cancellation: sin^2 / (1 + cos).
    float sin2 = radius2 / distance2;
    float cos_half_angle = sqrt(1.0 - sin2);
    return Cone(to_caster * inversesqrt(distance2), cos_half_angle,
                2.0 * kPi * sin2 / (1.0 + cos_half_angle));
}

// A direction from `light` towards the casters: a cone picked in proportion
// to its solid angle, then a direction uniformly within it. The density is
// the number of cones holding the direction over their total solid angle.
bool sample_towards_casters(vec3 light, inout PathSampler rng, out vec3 direction,
                            out float pdf) {
    uint count = min(u_caster_count, kMaxCasters);
    float total = 0.0;
    for (uint i = 0u; i < count; ++i) {
        total += caster_cone(light, u_casters[i]).solid_angle;
    }
    vec2 u = next_sample_2d(rng);
    float pick = next_sample_1d(rng) * total;
    Cone cone = caster_cone(light, u_casters[0]);
    for (uint i = 0u; i < count; ++i) {
        cone = caster_cone(light, u_casters[i]);
        pick -= cone.solid_angle;
        if (pick < 0.0) {
            break;
        }
    }
    float cos_theta = 1.0 - u.x * (1.0 - cone.cos_half_angle);
    float sin_theta = sqrt(max(1.0 - cos_theta * cos_theta, 0.0));
    float phi = 2.0 * kPi * u.y;
    vec3 t, b;
    orthonormal_basis(cone.axis, t, b);
    direction = normalize(t * (sin_theta * cos(phi)) + b * (sin_theta * sin(phi)) +
                          cone.axis * cos_theta);
    uint holding = 0u;
    for (uint i = 0u; i < count; ++i) {
        Cone other = caster_cone(light, u_casters[i]);
        holding += dot(direction, other.axis) >= other.cos_half_angle ? 1u : 0u;
    }
    pdf = float(max(holding, 1u)) / total;
    return total > 0.0;
}

// Pixels per unit of surface area around `position` (geometric normal
// `normal`) on the image: the camera's pinhole projection, whose image plane
// one unit in front of it takes u_pixel_area a pixel.
float pixels_per_area(vec3 position, vec3 normal) {
    vec3 from_camera = position - u_camera_position;
    float distance2 = dot(from_camera, from_camera);
    float inverse_distance = inversesqrt(distance2);
    float cos_camera = dot(from_camera, u_camera_forward) * inverse_distance;
    float cos_surface = abs(dot(normal, from_camera)) * inverse_distance;
    return cos_surface / (distance2 * cos_camera * cos_camera * cos_camera * u_pixel_area);
}

// The pixel whose primary hit lies on the surface of `s` at its position, or
// (-1, -1) when the camera sees something else there (or nothing).
ivec2 seeing_pixel(Surface s, uint material) {
    vec4 clip = u_view_projection * vec4(s.position, 1.0);
    if (!(clip.w > 0.0)) {
        return ivec2(-1);
    }
    vec2 ndc = clip.xy / clip.w;
    if (any(greaterThanEqual(abs(ndc), vec2(1.0)))) {
        return ivec2(-1);
    }
    ivec2 size = imageSize(u_gbuffer_position);
    ivec2 pixel = min(ivec2((ndc * 0.5 + 0.5) * vec2(size)), size - 1);
    vec4 position = imageLoad(u_gbuffer_position, pixel);
    uint tag = imageLoad(u_gbuffer_material, pixel).r;
    if (position.w <= 0.0 || tag == 0u || (tag & kMaterialIndexMask) != material) {
        return ivec2(-1);
    }
    // On the plane of the pixel's primary hit, within both positions' error.
    vec3 normal = imageLoad(u_gbuffer_geometric_normal, pixel).xyz;
    float tolerance =
        64.0 * kFloatEpsilon * max(s.error_scale, largest_magnitude(position.xyz));
    return abs(dot(s.position - position.xyz, normal)) <= tolerance ? pixel : ivec2(-1);
}

// A photon of `power` (flux) that came to s through near-specular vertices:
// what the pixel that sees s gets of it. The pixel's own primary surface
// reflects it towards the pixel's camera ray, as the path tracer would have
// shaded the light there; flux over area turns into radiance through the
// pixels per area at the photon's point.
void splat_photon(Surface s, uint material, vec3 power) {
    ivec2 pixel = seeing_pixel(s, material);
    if (pixel.x < 0) {
        return;
    }
    vec3 near_point, direction;
    pixel_centre_ray(pixel, imageSize(u_gbuffer_position), near_point, direction);
    vec3 primary_position = imageLoad(u_gbuffer_position, pixel).xyz;
    Surface primary = primary_surface(pixel, -direction, distance(near_point, primary_position));
    if (is_near_specular(primary.scatterer)) {
        return;  // a map makes this pixel near-specular: not a caustic's end
    }
    mat3 frame = shading_frame(primary);
    Scattering r = scattering_towards(primary, frame, primary.view * frame, s.view);
    // The photon's flux crossed its surface at the geometric cosine.
    float arrival_cosine = abs(dot(s.view, s.geometric_normal));
    if (!(arrival_cosine > 0.0)) {
        return;
    }
    vec3 radiance = power * r.f_cos * (primary.ambient_occlusion / arrival_cosine *
                                       pixels_per_area(s.position, s.geometric_normal));
    add_caustic_splat(pixel, radiance);
}

// Follows a photon of `power` leaving `light` along `direction` through at
// most `limit` near-specular vertices.
void trace_photon(GpuLight light, vec3 direction, vec3 power, uint limit,
                  inout PathSampler rng) {
    vec3 origin = light.position;
    for (uint vertices = 0u;; ++vertices) {
        RayHit hit;
        if (!trace_ray(origin, direction, kNoHit, false, hit)) {
            return;
        }
        // Nothing beyond the range reaches the light's first vertex.
        if (vertices == 0u && hit.t > light.range) {
            return;
        }
        Surface s = surface_at_hit(hit, direction);
        uint material = uint(max(load_triangle_material(hit.triangle), 0));
        if (!is_near_specular(s.scatterer)) {
            if (vertices > 0u) {
                splat_photon(s, material, power);
            }
            return;
        }
        if (vertices == limit) {
            return;
        }
        mat3 frame = shading_frame(s);
        vec3 wo_local = s.view * frame;
        vec3 u = vec3(next_sample_2d(rng), next_sample_1d(rng));
        vec3 wi_local, weight;
        bool delta;
        if (!sample_scattering(s.scatterer, wo_local, u, wi_local, weight, delta)) {
            return;
        }
        vec3 wi = frame * wi_local;
        float geometric_cosine = dot(wi, s.geometric_normal);
        if ((geometric_cosine > 0.0) != (wi_local.z > 0.0)) {
            wi -= 2.0 * geometric_cosine * s.geometric_normal;  // as the path tracer does
        }
        // Flux scatters with the adjoint of the path tracer's scattering:
        // with shading normals the two weigh a direction pair by their
        // cosines the other way round (Veach 1997, 5.3).
        float view_geometric = abs(dot(s.view, s.geometric_normal));
        float shading_out = abs(wi_local.z);
        if (!(view_geometric > 0.0) || !(shading_out > 0.0)) {
            return;
        }
        float adjoint = abs(wo_local.z) * abs(dot(wi, s.geometric_normal)) /
                        (view_geometric * shading_out);
        power *= weight * (s.ambient_occlusion * adjoint);
        origin = offset_origin(s, wi);
        direction = wi;
    }
}

void main() {
    uint photons = max(u_photons_per_light, 1u);
    uint light_index = gl_GlobalInvocationID.x / photons;
    uint photon = gl_GlobalInvocationID.x % photons;
    uint limit = caustic_chain_limit(u_max_depth);
    if (light_index >= min(u_light_count, uint(lights.length())) || limit == 0u ||
        u_caster_count == 0u || !scene_traceable()) {
        return;
    }
    GpuLight light = load_light(light_index);
    if (!is_positional_light(light)) {
        return;
    }
    // One Owen-scrambled Sobol' sequence per light over all its photons of
    // all frames, so every frame's photons spread evenly.
    PathSampler rng =
        start_path_sampler(uvec2(light_index, 0x43a57u), u_frame_count * photons + photon);
    vec3 direction;
    float pdf;
    if (!sample_towards_casters(light.position, rng, direction, pdf)) {
        return;
    }
    vec3 power = radiant_intensity(light, direction) / (pdf * float(photons));
    if (any(greaterThan(power, vec3(0.0)))) {
        trace_photon(light, direction, power, limit, rng);
    }
}
