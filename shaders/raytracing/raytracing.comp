#version 430 core

// Path tracer over the BVH, one invocation per pixel. The primary hit is the
// G-buffer's surface at the pixel centre; from there each path takes up to
// u_max_depth bounces, and gathers light at the primary hit and at every
// bounce: from every analytic light with a shadow ray, and the emission of
// whatever its scattered ray meets (an emitter's front side, the environment
// where it leaves the scene). Emissive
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
// The light tracer splatted this frame's caustics (caustic_paths.glsl): add
// them, and leave out the paths it covers.
uniform bool u_caustics_enabled;

layout(binding = 3, rgba32f) uniform writeonly image2D u_output;
layout(binding = 4, rgba32f) uniform image2D u_accumulation;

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
#include "emitters.glsl"
#include "environment.glsl"
#include "light_sampling.glsl"
#include "caustic_paths.glsl"

// Whether light from direction wi reaches s: from the point `target` when
// `positional` (the shadow ray ends at `reach` of the way there), else from
// infinitely far. A shadow ray to a point runs from its offset origin
// straight to that point: parallel to wi, from an origin stepped back along
// the view, it could end short of a thin wall that the light stands behind.
bool unoccluded(Surface s, vec3 wi, bool positional, vec3 target, float reach) {
    vec3 origin = offset_origin(s, wi);
    vec3 direction = wi;
    float t_max = kNoHit;
    if (positional) {
        vec3 to_target = target - origin;
        t_max = length(to_target);
        direction = to_target / t_max;
        t_max *= reach;
    }
    RayHit blocker;
    return !trace_ray(origin, direction, t_max, true, blocker);
}

// Light arriving directly from the analytic lights and scattered to wo.
// Point lights are deltas: each shadow-ray estimate carries full weight.
// Without point and spot lights where the light tracer brings them.
vec3 direct_light(Surface s, mat3 frame, vec3 wo_local, bool without_positional_lights) {
    vec3 sum = vec3(0.0);
    uint count = min(u_light_count, uint(lights.length()));
    for (uint i = 0u; i < count; ++i) {
        if (without_positional_lights && is_positional_light(lights[i])) {
            continue;
        }
        vec3 wi;
        float distance_to_light;
        vec3 irradiance;
        if (!light_incidence(lights[i], s.position, wi, distance_to_light, irradiance)) {
            continue;
        }
        vec3 wi_local = wi * frame;
        // Light reaches this side from the side the geometry and the shading
        // frame agree on: reflected from above, refracted from below.
        float geometric_cosine = dot(wi, s.geometric_normal);
        if (geometric_cosine == 0.0 || wi_local.z == 0.0 ||
            (geometric_cosine > 0.0) != (wi_local.z > 0.0)) {
            continue;
        }
        vec3 contribution = evaluate_scattering(s.scatterer, wo_local, wi_local) * irradiance;
        if (all(equal(contribution, vec3(0.0)))) {
            continue;
        }
        bool positional = distance_to_light != kNoHit;
        if (unoccluded(s, wi, positional, lights[i].position, 1.0)) {
            sum += contribution;
        }
    }
    return sum;
}

// One light sample at s, for any path vertex: a light picked by `selection`
// with u.x, then an emitter point (u.x, u.y pick the triangle, u.zw the point)
// or an environment direction (u.zw), and a shadow ray; weighed against
// scattering by the power heuristic over the densities both sides use.
vec3 sample_light(Surface s, mat3 frame, vec3 wo_local, LightSelection selection, vec4 u) {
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
    Scattering r = scattering_towards(s, frame, wo_local, wi);
    vec3 contribution = r.f_cos * radiance;
    if (all(equal(contribution, vec3(0.0))) || !(light_pdf > 0.0)) {
        return vec3(0.0);
    }
    // Stop just short of an emitter so that it does not shadow itself.
    if (!unoccluded(s, wi, !environment, target, 1.0 - 1e-4)) {
        return vec3(0.0);
    }
    return contribution * (power_heuristic(light_pdf, r.pdf) / light_pdf);
}

// Bounces beyond this are not traced whatever u_max_depth asks: a path in a
// closed room never ends by itself, and a dispatch must finish.
const uint kMaxBounces = 256u;
const uint kRouletteFirstBounce = 5u;

// One path from the primary hit. A path of depth D scatters at the primary
// hit and at up to D vertices after it, and gathers light at every one of
// them the same way for every kind of light: the analytic lights by shadow
// rays, emitters and the environment by a light sample and by what the
// vertex's scattered ray finds. Depth 0 is the emission the camera sees plus
// the direct light at the primary hit.
vec3 trace_path(Surface s, inout PathSampler rng) {
    vec3 radiance = s.emission;
    vec3 throughput = vec3(1.0);
    uint last_bounce = min(u_max_depth, kMaxBounces);
    // While the path is a caustic's so far (a primary hit that is not
    // near-specular, then near-specular vertices only), the light tracer
    // brings point and spot lights to it.
    bool caustic = u_caustics_enabled && !is_near_specular(s.scatterer);
    uint caustic_limit = caustic_chain_limit(u_max_depth);
    for (uint bounce = 0u;; ++bounce) {
        mat3 frame = shading_frame(s);
        vec3 wo_local = s.view * frame;
        radiance += throughput * direct_light(s, frame, wo_local, caustic && bounce > 0u);
        LightSelection selection = light_selection(s.scatterer);
        vec4 u_light = vec4(next_sample_2d(rng), next_sample_2d(rng));
        radiance += throughput * sample_light(s, frame, wo_local, selection, u_light);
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
        float scatter_pdf = delta ? 0.0 : scattering_towards(s, frame, wo_local, wi).pdf;
        // Ambient occlusion darkens only the light gathered by bounces.
        throughput *= weight * s.ambient_occlusion;
        // Russian roulette: from the sixth bounce on, a path goes on with the
        // probability of its throughput's largest component (at most 1) and
        // is weighed up by it when it does. That keeps the estimate unbiased
        // and spends deep bounces on the paths that still carry light; the
        // first five (the demos' depth 4) are always traced, without its
        // noise.
        if (bounce >= kRouletteFirstBounce) {
            float survival = min(max(throughput.r, max(throughput.g, throughput.b)), 1.0);
            if (!(next_sample_1d(rng) < survival)) {
                break;
            }
            throughput /= survival;
        }

        RayHit hit;
        if (!trace_ray(offset_origin(s, wi), wi, kNoHit, false, hit)) {
            if (environment_present()) {
                float light_pdf = selection.environment * environment_pdf(wi);
                radiance += throughput * environment_radiance(wi) *
                            scattered_light_weight(scatter_pdf, light_pdf);
            }
            break;
        }
        vec3 previous = s.position;
        s = surface_at_hit(hit, wi);
        caustic = caustic && is_near_specular(s.scatterer) && bounce < caustic_limit;
        // An emitter of the table is also what light sampling at the last
        // vertex could have picked.
        float light_pdf = 0.0;
        if (selection.emitters > 0.0 && any(greaterThan(s.emission, vec3(0.0)))) {
            GpuMaterial m = triangle_material(hit.triangle);
            if (is_table_emitter(m)) {
                vec3 to_emitter = s.position - previous;
                light_pdf = selection.emitters *
                            emitter_solid_angle_pdf(emitter_area_pdf(m), dot(to_emitter, to_emitter),
                                                    dot(s.geometric_normal, -wi));
            }
        }
        radiance += throughput * s.emission * scattered_light_weight(scatter_pdf, light_pdf);
        if (bounce == last_bounce) {
            break;  // the light this last scattering found was its vertex's last
        }
    }
    return radiance;
}

bool is_finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

// The frame's estimate for one covered pixel; false when every path of it
// came out non-finite.
bool shade_pixel(ivec2 pixel, ivec2 size, out vec3 estimate) {
    estimate = vec3(0.0);
    vec3 near_point, direction;
    pixel_centre_ray(pixel, size, near_point, direction);
    vec4 position = imageLoad(u_gbuffer_position, pixel);
    uint tag = imageLoad(u_gbuffer_material, pixel).r;
    if (position.w <= 0.0 || tag == 0u) {
        // Nothing there: the camera ray leaves the scene.
        estimate = environment_radiance(direction);
        return true;
    }
    Surface primary = primary_surface(pixel, -direction, distance(near_point, position.xyz));

    uint samples = max(u_samples_per_pixel, 1u);
    uint finite_samples = 0u;
    for (uint i = 0u; i < samples; ++i) {
        PathSampler rng = start_path_sampler(uvec2(pixel), u_frame_count * samples + i);
        vec3 sample_radiance = trace_path(primary, rng);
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
    if (u_caustics_enabled) {
        // The splat is taken (and cleared) whatever becomes of the frame.
        vec3 caustics = take_caustic_splat(pixel);
        estimate += valid ? caustics : vec3(0.0);
    }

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
