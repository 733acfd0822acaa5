#version 430 core

// Path tracer over the BVH, one invocation per pixel. The primary hit is the
// G-buffer's surface at the pixel centre; from there each path takes up to
// u_max_depth indirect bounces. Light from every analytic light is gathered
// with a shadow ray at the primary hit and at every bounce, and emission is
// added wherever a path (the camera ray included) meets an emitter's front
// side, as is the environment wherever a ray leaves the scene. Emissive
// triangles (emitters.glsl) and the environment (environment.glsl) are also
// sampled as lights, weighed against what scattering finds by multiple
// importance sampling (light_sampling.glsl). All values are linear RGB
// radiance; nothing is clamped, and a sample that comes out non-finite is
// dropped. Frames accumulate into a running mean, which is also the output
// image.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

uniform bool u_use_bvh;
uniform uint u_bvh_node_count;
uniform uint u_frame_count;
uniform uint u_samples_per_pixel;
uniform uint u_max_depth;
uniform uint u_light_count;
uniform bool u_enable_accumulation;
uniform bool u_enable_textures;
uniform mat4 u_inv_view_projection;

layout(binding = 3, rgba32f) uniform writeonly image2D u_output;
layout(binding = 4, rgba32f) uniform image2D u_accumulation;

#include "gbuffer_images.glsl"
#include "../gbuffer/gbuffer_layout.glsl"
#include "bvh_layout.glsl"
#include "scene_records.glsl"
#include "../postprocess/color.glsl"
#include "random.glsl"
#include "traversal.glsl"
#include "bsdf.glsl"
#include "surface.glsl"
#include "emitters.glsl"
#include "environment.glsl"
#include "light_sampling.glsl"

// Ray origins leave a surface by this fraction of the larger of the point's
// coordinate magnitude and the distance the ray travelled to reach it: float
// error grows with both, so the offset holds for scenes in millimetres as in
// kilometres.
const float kOriginOffset = 1.0 / 65536.0;

vec3 offset_origin(Surface s, vec3 direction, float scale) {
    vec3 n = dot(direction, s.geometric_normal) >= 0.0 ? s.geometric_normal : -s.geometric_normal;
    vec3 p = abs(s.position);
    return s.position + n * (kOriginOffset * max(max(p.x, p.y), max(p.z, scale)));
}

// Direction towards the light, distance to it (kNoHit for directional
// lights) and the irradiance it delivers to a surface facing it.
bool light_incidence(GpuLight light, vec3 position, out vec3 wi, out float distance_to_light,
                     out vec3 irradiance) {
    irradiance = light.intensity * light.color;
    if (light.type == kLightDirectional) {
        wi = -light.direction;
        distance_to_light = kNoHit;
        return true;
    }
    vec3 to_light = light.position - position;
    float distance2 = dot(to_light, to_light);
    distance_to_light = sqrt(distance2);
    wi = to_light / distance_to_light;
    irradiance /= distance2;
    if (light.type == kLightSpot) {
        float cos_inner = cos(min(light.inner_angle, light.outer_angle));
        float cos_outer = cos(max(light.inner_angle, light.outer_angle));
        float cos_axis = dot(-wi, light.direction);
        irradiance *= cos_inner > cos_outer ? smoothstep(cos_outer, cos_inner, cos_axis)
                                             : step(cos_outer, cos_axis);
    }
    return distance2 > 0.0 && distance_to_light <= light.range;
}

// The shading frame of a surface point: tangent, bitangent, normal as
// columns, so frame * local is world space and local = world * frame.
mat3 shading_frame(Surface s) {
    vec3 t, b;
    orthonormal_basis(s.shading_normal, t, b);
    return mat3(t, b, s.shading_normal);
}

// Light arriving directly from the analytic lights and scattered to wo.
// Point lights are deltas: each shadow-ray estimate carries full weight.
vec3 direct_light(Surface s, mat3 frame, vec3 wo_local, float scale) {
    vec3 sum = vec3(0.0);
    uint count = min(u_light_count, uint(lights.length()));
    for (uint i = 0u; i < count; ++i) {
        vec3 wi;
        float distance_to_light;
        vec3 irradiance;
        if (!light_incidence(lights[i], s.position, wi, distance_to_light, irradiance)) {
            continue;
        }
        vec3 wi_local = wi * frame;
        // Light from below the geometric surface or the shading hemisphere
        // does not reach this side.
        if (dot(wi, s.geometric_normal) <= 0.0 || wi_local.z <= 0.0) {
            continue;
        }
        vec3 contribution = evaluate_reflection(s.scatterer, wo_local, wi_local) * irradiance;
        if (all(equal(contribution, vec3(0.0)))) {
            continue;
        }
        vec3 origin = offset_origin(s, wi, scale);
        float t_max = distance_to_light == kNoHit ? kNoHit : distance(origin, lights[i].position);
        RayHit blocker;
        if (!trace_ray(origin, wi, t_max, true, blocker)) {
            sum += contribution;
        }
    }
    return sum;
}

// One light sample at s, for any path vertex: a light picked by `selection`
// with u.x, then an emitter point (u.x, u.y pick the triangle, u.zw the point)
// or an environment direction (u.zw), and a shadow ray; weighed against
// scattering by the power heuristic over the densities both sides use.
vec3 sample_light(Surface s, mat3 frame, vec3 wo_local, float scale, LightSelection selection,
                  vec4 u) {
    bool environment = u.x < selection.environment;
    if (!environment && !(selection.emitters > 0.0)) {
        return vec3(0.0);
    }
    vec3 wi, radiance;
    vec3 target = vec3(0.0);
    float light_pdf;
    if (environment) {
        wi = sample_environment(u.zw);
        radiance = environment_radiance(wi);
        light_pdf = selection.environment * environment_pdf(wi);
    } else {
        u.x = (u.x - selection.environment) / selection.emitters;
        EmitterSample e = sample_emitter(u);
        vec3 to_light = e.position - s.position;
        float distance2 = dot(to_light, to_light);
        wi = to_light * inversesqrt(distance2);
        float cos_light = -dot(e.normal, wi);
        // Emitters shine from their front side only.
        if (!(distance2 > 0.0) || cos_light <= 0.0) {
            return vec3(0.0);
        }
        radiance = e.emission;
        target = e.position;
        light_pdf = selection.emitters * emitter_solid_angle_pdf(e.area_pdf, distance2, cos_light);
    }
    Reflection r = reflection_towards(s, frame, wo_local, wi);
    vec3 contribution = r.f_cos * radiance;
    if (all(equal(contribution, vec3(0.0))) || !(light_pdf > 0.0)) {
        return vec3(0.0);
    }
    vec3 origin = offset_origin(s, wi, scale);
    // Stop just short of an emitter so that it does not shadow itself.
    float t_max = environment ? kNoHit : distance(origin, target) * (1.0 - 1e-4);
    RayHit blocker;
    if (trace_ray(origin, wi, t_max, true, blocker)) {
        return vec3(0.0);
    }
    return contribution * (power_heuristic(light_pdf, r.pdf) / light_pdf);
}

Surface surface_at_hit(RayHit hit, vec3 direction) {
    TriangleGeometry g = load_triangle_geometry(hit.triangle);
    TriangleShading a = load_triangle_shading(hit.triangle);
    // The intersection test accepts hits a little outside the triangle (to
    // close cracks); the shading point is put back on it, so that at a
    // concave edge it cannot lie beyond the neighbouring wall.
    hit.u = max(hit.u, 0.0);
    hit.v = max(hit.v, 0.0);
    float uv_sum = hit.u + hit.v;
    if (uv_sum > 1.0) {
        hit.u /= uv_sum;
        hit.v /= uv_sum;
    }
    float w = 1.0 - hit.u - hit.v;
    // Rebuilt from the triangle rather than origin + t * direction: the error
    // then depends on the triangle's coordinates only.
    vec3 position = g.pos0 + hit.u * g.edge1 + hit.v * g.edge2;
    vec3 vertex_normal = w * a.normal0 + hit.u * a.normal1 + hit.v * a.normal2;
    vec3 face_normal = normalize(cross(g.edge1, g.edge2));
    if (dot(face_normal, vertex_normal) < 0.0) {
        face_normal = -face_normal;
    }
    vec2 uv = w * a.uv0 + hit.u * a.uv1 + hit.v * a.uv2;
    vec3 tangent = w * a.tangent0 + hit.u * a.tangent1 + hit.v * a.tangent2;
    uint material = uint(max(load_triangle_material(hit.triangle), 0));
    return make_surface(position, face_normal, vertex_normal, tangent, uv, 0.0, material,
                        -direction);
}

// Bounces beyond this are not traced whatever u_max_depth asks: a path in a
// closed room never ends by itself, and a dispatch must finish.
const uint kMaxBounces = 256u;

// One path from the primary hit; `scale` is the camera distance of that hit.
vec3 trace_path(Surface s, vec3 wo, float scale, inout PathSampler rng) {
    vec3 radiance = s.emission;
    vec3 throughput = vec3(1.0);
    uint max_bounces = min(u_max_depth, kMaxBounces);
    for (uint bounce = 0u;; ++bounce) {
        mat3 frame = shading_frame(s);
        vec3 wo_local = wo * frame;
        radiance += throughput * direct_light(s, frame, wo_local, scale);
        if (bounce >= max_bounces) {
            break;
        }
        // Sampled lights give the light the next bounce would find, so they
        // are sampled only where a bounce follows (the depth keeps its
        // meaning).
        LightSelection selection = light_selection(s.scatterer);
        vec4 u_light = vec4(next_sample_2d(rng), next_sample_2d(rng));
        radiance += throughput * sample_light(s, frame, wo_local, scale, selection, u_light);
        vec3 u = vec3(next_sample_2d(rng), next_sample_1d(rng));
        vec3 wi_local, weight;
        bool delta;
        if (!sample_scattering(s.scatterer, wo_local, u, wi_local, weight, delta)) {
            break;
        }
        vec3 wi = frame * wi_local;
        // Shading normals (interpolated or mapped) can send a direction to the
        // wrong side of the geometric surface, where it would leak through it
        // or end as a black pixel near silhouettes. Mirror it across the
        // geometric plane instead: the path stays on its lobe's side and
        // keeps its energy.
        float geometric_cosine = dot(wi, s.geometric_normal);
        if ((geometric_cosine > 0.0) != (wi_local.z > 0.0)) {
            wi -= 2.0 * geometric_cosine * s.geometric_normal;
        }
        // The density light sampling weighs this direction with (mirroring
        // included); 0 after a delta lobe or where light sampling cannot go.
        float scatter_pdf = delta ? 0.0 : reflection_towards(s, frame, wo_local, wi).pdf;
        // Ambient occlusion darkens only the light gathered by bounces.
        throughput *= weight * s.ambient_occlusion;

        vec3 origin = offset_origin(s, wi, scale);
        RayHit hit;
        if (!trace_ray(origin, wi, kNoHit, false, hit)) {
            if (environment_present()) {
                float light_pdf = selection.environment * environment_pdf(wi);
                radiance += throughput * environment_radiance(wi) *
                            scattered_light_weight(scatter_pdf, light_pdf);
            }
            break;
        }
        s = surface_at_hit(hit, wi);
        // An emitter of the table is also what light sampling at the last
        // vertex could have picked.
        float light_pdf = 0.0;
        if (selection.emitters > 0.0 && any(greaterThan(s.emission, vec3(0.0)))) {
            GpuMaterial m = triangle_material(hit.triangle);
            if (is_table_emitter(m)) {
                light_pdf = selection.emitters *
                            emitter_solid_angle_pdf(emitter_area_pdf(m), hit.t * hit.t,
                                                    dot(s.geometric_normal, -wi));
            }
        }
        radiance += throughput * s.emission * scattered_light_weight(scatter_pdf, light_pdf);
        wo = -wi;
        scale = hit.t;
    }
    return radiance;
}

vec3 unproject(vec2 ndc, float depth) {
    vec4 p = u_inv_view_projection * vec4(ndc, depth, 1.0);
    return p.xyz / p.w;
}

bool is_finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

// The frame's estimate for one covered pixel; false when every path of it
// came out non-finite.
bool shade_pixel(ivec2 pixel, ivec2 size, out vec3 estimate) {
    estimate = vec3(0.0);
    vec4 position = imageLoad(u_gbuffer_position, pixel);
    uint tag = imageLoad(u_gbuffer_material, pixel).r;
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(size) * 2.0 - 1.0;
    if (position.w <= 0.0 || tag == 0u) {
        // Nothing there: the camera ray leaves the scene.
        if (environment_present()) {
            estimate = environment_radiance(normalize(unproject(ndc, 1.0) - unproject(ndc, -1.0)));
        }
        return true;
    }
    vec3 near_point = unproject(ndc, -1.0);
    vec3 wo = -normalize(unproject(ndc, 1.0) - near_point);

    vec4 geometric = imageLoad(u_gbuffer_geometric_normal, pixel);
    Surface primary = make_surface(position.xyz, geometric.xyz,
                                   imageLoad(u_gbuffer_shading_normal, pixel).xyz,
                                   imageLoad(u_gbuffer_tangent, pixel).xyz,
                                   imageLoad(u_gbuffer_tex_coord, pixel).xy, geometric.w,
                                   tag & kMaterialIndexMask, wo);
    float scale = distance(near_point, position.xyz);

    uint samples = max(u_samples_per_pixel, 1u);
    uint finite_samples = 0u;
    for (uint i = 0u; i < samples; ++i) {
        PathSampler rng = start_path_sampler(uvec2(pixel), u_frame_count * samples + i);
        vec3 sample_radiance = trace_path(primary, wo, scale, rng);
        if (is_finite(sample_radiance)) {
            estimate += sample_radiance;
            ++finite_samples;
        }
    }
    estimate /= float(max(finite_samples, 1u));
    return finite_samples > 0u;
}

void main() {
    ivec2 size = imageSize(u_output);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y) {
        return;
    }
    vec3 estimate;
    bool valid = shade_pixel(pixel, size, estimate);

    // Running mean: mean_n+1 = mean_n + (x - mean_n) / (n + 1). Unlike a sum
    // it never grows, so its rounding error stays at a few units in the last
    // place of the mean however many frames accumulate.
    vec3 mean = estimate;
    if (u_enable_accumulation && u_frame_count > 0u) {
        vec3 previous = imageLoad(u_accumulation, pixel).rgb;
        mean = valid ? previous + (estimate - previous) / float(u_frame_count + 1u) : previous;
    }
    imageStore(u_accumulation, pixel, vec4(mean, 1.0));
    imageStore(u_output, pixel, vec4(mean, 1.0));
}
