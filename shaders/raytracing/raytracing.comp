#version 430 core

// Path tracer over the BVH; each invocation traces the paths of a few pixels
// (they take them from a queue). The primary hit is the G-buffer's surface at
// the pixel centre; from there each path takes up to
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
// The ray tracer also builds this program without the code of what a scene
// lacks, for such scenes: with SLV_WITHOUT_TEXTURE_MAPS,
// SLV_WITHOUT_ENVIRONMENT (environment.glsl) or SLV_WITHOUT_DIELECTRICS
// (surface.glsl). A CPU driver such as llvmpipe runs that code taken or
// not: the map reads cost it a tenth of a frame, the environment and
// refraction as much again.
#ifdef SLV_WITHOUT_TEXTURE_MAPS
const bool u_enable_textures = false;
#else
uniform bool u_enable_textures;
#endif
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

// A shadow ray a vertex sends, and the light it brings there when nothing
// blocks it (scattered to wo, with its multiple importance weight). It runs
// towards wi: to the point `target` when `positional`, ending at `reach` of
// the way there, else to infinity. Zero light: no ray to send.
struct ShadowRay {
    vec3 contribution;
    vec3 wi;
    bool positional;
    vec3 target;
    float reach;
};

const ShadowRay kNoShadowRay = ShadowRay(vec3(0.0), vec3(0.0, 0.0, 1.0), false, vec3(0.0), 1.0);

bool sends(ShadowRay ray) {
    return any(notEqual(ray.contribution, vec3(0.0)));
}

// The segment of a shadow ray from s. A shadow ray to a point runs from its
// offset origin straight to that point: parallel to wi, from an origin
// stepped back along the view, it could end short of a thin wall that the
// light stands behind.
ShadowSegment segment_from(Surface s, ShadowRay ray) {
    vec3 origin = offset_origin(s, ray.wi);
    vec3 direction = ray.wi;
    float t_max = kNoHit;
    if (ray.positional) {
        vec3 to_target = ray.target - origin;
        t_max = length(to_target);
        direction = to_target / t_max;
        t_max *= ray.reach;
    }
    return shadow_segment(origin, direction, t_max);
}

// The shadow ray of analytic light i. Point lights are deltas: each shadow
// ray carries full weight. None for point and spot lights where the light
// tracer brings them.
ShadowRay analytic_light_ray(uint i, Surface s, mat3 frame, vec3 wo_local,
                             bool without_positional_lights) {
    GpuLight light = load_light(i);
    if (without_positional_lights && is_positional_light(light)) {
        return kNoShadowRay;
    }
    vec3 wi;
    float distance_to_light;
    vec3 irradiance;
    if (!light_incidence(light, s.position, wi, distance_to_light, irradiance)) {
        return kNoShadowRay;
    }
    vec3 wi_local = wi * frame;
    // Light reaches this side from the side the geometry and the shading
    // frame agree on: reflected from above, refracted from below.
    float geometric_cosine = dot(wi, s.geometric_normal);
    if (geometric_cosine == 0.0 || wi_local.z == 0.0 ||
        (geometric_cosine > 0.0) != (wi_local.z > 0.0)) {
        return kNoShadowRay;
    }
    vec3 contribution = evaluate_scattering(s.scatterer, wo_local, wi_local).f_cos * irradiance;
    return ShadowRay(contribution, wi, distance_to_light != kNoHit, light.position, 1.0);
}

// The shadow ray of one light sample at s, for any path vertex: a light
// picked by `selection` with u.x, then an emitter point (u.x, u.y pick the
// triangle, u.zw the point) or an environment direction (u.zw); weighed
// against scattering by the power heuristic over the densities both sides
// use.
ShadowRay light_sample_ray(Surface s, mat3 frame, vec3 wo_local, LightSelection selection,
                           vec4 u) {
    bool environment = environment_present() && u.x < selection.environment;
    if (!environment && !(selection.emitters > 0.0)) {
        return kNoShadowRay;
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
            return kNoShadowRay;
        }
        radiance = e.emission;
        target = e.position;
        light_pdf = selection.emitters * emitter_solid_angle_pdf(e.area_pdf, distance2, cos_light);
    }
    Scattering r = scattering_towards(s, frame, wo_local, wi);
    vec3 contribution = r.f_cos * radiance;
    if (all(equal(contribution, vec3(0.0))) || !(light_pdf > 0.0)) {
        return kNoShadowRay;
    }
    // Stop just short of an emitter so that it does not shadow itself.
    return ShadowRay(contribution * (power_heuristic(light_pdf, r.pdf) / light_pdf), wi,
                     !environment, target, 1.0 - 1e-4);
}

// Light arriving at s directly and scattered to wo: from every analytic
// light by a shadow ray (`from_lights`), and from one light sample
// (`from_sample`). The light sample's shadow ray walks the BVH together with
// the first light's (find_blockers).
void direct_light(Surface s, mat3 frame, vec3 wo_local, bool without_positional_lights,
                  LightSelection selection, vec4 u_light, out vec3 from_lights,
                  out vec3 from_sample) {
    ShadowRay sampled = light_sample_ray(s, frame, wo_local, selection, u_light);
    ShadowSegment sampled_segment = segment_from(s, sampled);
    bool sampled_reaches = false;
    from_lights = vec3(0.0);
    uint count = min(u_light_count, uint(lights.length()));
    for (uint i = 0u; i < max(count, 1u); ++i) {
        ShadowRay light = i < count ? analytic_light_ray(i, s, frame, wo_local,
                                                         without_positional_lights)
                                    : kNoShadowRay;
        bool with_sample = i == 0u && sends(sampled);
        RayHit light_blocker, sample_blocker;
        bvec2 blocked = find_blockers(segment_from(s, light), sends(light), sampled_segment,
                                      with_sample, light_blocker, sample_blocker);
        from_lights += sends(light) && !blocked.x ? light.contribution : vec3(0.0);
        sampled_reaches = sampled_reaches || (with_sample && !blocked.y);
    }
    from_sample = sampled_reaches ? sampled.contribution : vec3(0.0);
}

// Bounces beyond this are not traced whatever u_max_depth asks: a path in a
// closed room never ends by itself, and a dispatch must finish.
const uint kMaxBounces = 256u;
const uint kRouletteFirstBounce = 5u;

// A path between two of its vertices: the light it has gathered, what its
// next vertex's light is weighed by, and its random numbers. A path of depth
// D scatters at the primary hit and at up to D vertices after it, and
// gathers light at every one of them the same way for every kind of light:
// the analytic lights by shadow rays, emitters and the environment by a
// light sample and by what the vertex's scattered ray finds. Depth 0 is the
// emission the camera sees plus the direct light at the primary hit.
struct Path {
    vec3 radiance;
    vec3 throughput;
    float roulette_scale;
    // While the path is a caustic's so far (a primary hit that is not
    // near-specular, then near-specular vertices only), the light tracer
    // brings point and spot lights to it.
    bool caustic;
    uint bounce;  // the vertex it is at: 0 the primary hit, 1 the first bounce
    PathSampler rng;
};

Path start_path(ivec2 pixel, uint sample_index, uint samples) {
    return Path(vec3(0.0), vec3(1.0), 1.0, false, 0u,
                start_path_sampler(uvec2(pixel), u_frame_count * samples + sample_index));
}

// What a path takes up at its vertex s before it scatters there: the
// emission the camera sees at the primary hit; further on, whether it is
// still a caustic's.
void arrive(inout Path path, Surface s) {
    if (path.bounce == 0u) {
        path.radiance = s.emission;
        path.caustic = u_caustics_enabled && !is_near_specular(s.scatterer);
    } else {
        path.caustic = path.caustic && is_near_specular(s.scatterer) &&
                       path.bounce <= caustic_chain_limit(u_max_depth);
    }
}

// Russian roulette: from the sixth bounce on, a path goes on with the
// probability of its throughput's largest component relative to what it was
// at the sixth bounce (at most 1) and is weighed up by it when it does. That
// keeps the estimate unbiased and spends deep bounces on the paths that still
// carry light. Measured from there rather than from the camera, a bounce ends
// about as many paths as its surface absorbs light: in a bright closed room
// the first bounces leave a quarter of the throughput, and ending three of
// four paths at once cost more noise per frame than their bounces cost time.
// The first six bounces, which cover the demos' depth 4, are always traced,
// without its noise. Starting at the sixth rather than the eighth bounce made
// a depth-64 frame about a tenth cheaper for 0.3-0.6 % more error per frame,
// which leaves the frames to a clean image as they were. False ends the path.
bool survives_roulette(inout Path path) {
    float largest = max(path.throughput.r, max(path.throughput.g, path.throughput.b));
    if (path.bounce == kRouletteFirstBounce) {
        path.roulette_scale = 1.0 / max(largest, 1e-30);
    }
    if (path.bounce < kRouletteFirstBounce) {
        return true;
    }
    float survival = min(largest * path.roulette_scale, 1.0);
    if (!(next_sample_1d(path.rng) < survival)) {
        return false;
    }
    path.throughput /= survival;
    return true;
}

// Gathers light at the path's vertex s and scatters from it. True when the
// scattered ray found the path's next vertex (`next`, seen along next_wo from
// next_distance away), whose emission it has gathered too; false when the
// path ends at s.
bool extend_path(inout Path path, Surface s, out SurfacePoint next, out vec3 next_wo,
                 out float next_distance) {
    mat3 frame = shading_frame(s);
    vec3 wo_local = s.view * frame;
    LightSelection selection = light_selection(s.scatterer);
    vec4 u_light = vec4(next_sample_2d(path.rng), next_sample_2d(path.rng));
    vec3 from_lights, from_sample;
    direct_light(s, frame, wo_local, path.caustic && path.bounce > 0u, selection, u_light,
                 from_lights, from_sample);
    path.radiance += path.throughput * from_lights;
    path.radiance += path.throughput * from_sample;
    vec3 u = vec3(next_sample_2d(path.rng), next_sample_1d(path.rng));
    vec3 wi_local, weight;
    bool delta;
    if (!sample_scattering(s.scatterer, wo_local, u, wi_local, weight, delta)) {
        return false;
    }
    vec3 wi = frame * wi_local;
    // Shading normals (interpolated or mapped) can send a direction to the
    // wrong side of the geometric surface, where it would leak through it or
    // end as a black pixel near silhouettes. Mirror it across the geometric
    // plane instead: the path stays on its lobe's side and keeps its energy.
    float geometric_cosine = dot(wi, s.geometric_normal);
    if ((geometric_cosine > 0.0) != (wi_local.z > 0.0)) {
        wi -= 2.0 * geometric_cosine * s.geometric_normal;
    }
    // The density light sampling weighs this direction with (mirroring
    // included); 0 after a delta lobe or where light sampling cannot go.
    float scatter_pdf = delta ? 0.0 : scattering_towards(s, frame, wo_local, wi).pdf;
    // Ambient occlusion darkens only the light gathered by bounces.
    path.throughput *= weight * s.ambient_occlusion;
    if (!survives_roulette(path)) {
        return false;
    }

    RayHit hit;
    if (!trace_ray(offset_origin(s, wi), wi, kNoHit, false, hit)) {
        if (environment_present()) {
            float light_pdf = selection.environment * environment_pdf(wi);
            path.radiance += path.throughput * environment_radiance(wi) *
                             scattered_light_weight(scatter_pdf, light_pdf);
        }
        return false;
    }
    next = hit_point(hit);
    next_wo = -wi;
    next_distance = hit.t;
    // An emitter of the table is also what light sampling at this vertex
    // could have picked.
    GpuMaterial m = material_record(next.material);
    vec3 emission = emission_towards(next, m, next_wo);
    float light_pdf = 0.0;
    if (selection.emitters > 0.0 && any(greaterThan(emission, vec3(0.0))) && is_table_emitter(m)) {
        vec3 to_emitter = next.position - s.position;
        light_pdf = selection.emitters * emitter_solid_angle_pdf(emitter_area_pdf(m),
                                                                 dot(to_emitter, to_emitter),
                                                                 dot(next.front_normal, next_wo));
    }
    path.radiance += path.throughput * emission * scattered_light_weight(scatter_pdf, light_pdf);
    // After the last bounce's scattering, the light it found was the path's last.
    return path.bounce++ < min(u_max_depth, kMaxBounces);
}

bool is_finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

// A pixel's estimate for this frame into the running mean, which is also the
// output image; `valid` is false when every path of it came out non-finite.
void finish_pixel(ivec2 pixel, vec3 estimate, bool valid) {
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

// The frame's pixels are a queue (storage buffer 8, set to 0 before every
// dispatch): an invocation takes the next pixel, traces its paths, one after
// the other, all samples of the pixel before the next, and takes another
// pixel where its last path ends, in the same loop, until none is left. The
// dispatch still has a work group per 16 x 16 tile of the image, but the
// pixels go to whichever invocations are running. A driver that runs
// invocations in lock step, as a CPU driver runs a SIMD group, runs a loop
// until the longest path of the group has ended, and a path's length varies a
// lot (Russian roulette, rays that leave the scene): with one path per
// invocation half of the lanes idled, and with a fixed share of pixels a
// quarter still did, waiting for the lane whose paths were longest. From a
// queue every lane draws work until it has had its share of turns (below) or
// the frame's pixels are gone, and llvmpipe's threads, each of which runs its
// own run of work groups, finish together.
layout(std430, binding = 8) coherent buffer PixelQueue {
    uint next_queued_pixel;
};

// The next pixel of the queue, in rows from the top-left corner of the
// image; false when every pixel has been taken.
bool take_pixel(ivec2 size, out ivec2 pixel) {
    uint index = atomicAdd(next_queued_pixel, 1u);
    uint width = uint(size.x);
    pixel = ivec2(int(index % width), int(index / width));
    return index < width * uint(size.y);
}

// The camera ray through `pixel` and what it meets there: the G-buffer's
// surface point, or (false) nothing, where it leaves the scene.
bool camera_ray_at(ivec2 pixel, ivec2 size, out SurfacePoint point, out vec3 wo,
                   out float camera_distance) {
    vec3 near_point, direction;
    pixel_centre_ray(pixel, size, near_point, direction);
    wo = -direction;
    bool covered = gbuffer_point(pixel, point);
    camera_distance = distance(near_point, point.position);
    return covered;
}

// Loop turns after which an invocation takes no new pixel. llvmpipe ends
// every loop of an invocation once its loops have turned 65,535 times in all
// (it takes that for a hang), and the traversal loops turn some hundred
// times a path vertex: an invocation that took pixels until the queue ran
// dry lost the ones it held after some 700 vertices. Past this it finishes
// the pixel in hand, and the invocations the driver runs next take over the
// queue. The paths of one pixel can still reach the limit alone when a frame
// takes very many samples a pixel (in gleamroom at depth 64, above 64).
const uint kTurnsBeforeLastPixel = 64u;

// The estimates of the pixels an invocation has traced, kept until it takes
// no more: finishing a pixel where its last path ends would cost the running
// mean's and the caustic splat's image loads and stores on every turn of the
// path loop, for every lane. An invocation takes no more pixels than it can
// keep.
const uint kHeldPixels = 16u;
ivec2 held_pixels[kHeldPixels];
vec3 held_estimates[kHeldPixels];
uint held_valid = 0u;  // bit i: held_estimates[i] has a finite path
uint held_count = 0u;

void hold_pixel(ivec2 pixel, vec3 estimate, bool valid) {
    held_pixels[held_count] = pixel;
    held_estimates[held_count] = estimate;
    held_valid |= valid ? 1u << held_count : 0u;
    ++held_count;
}

void main() {
    ivec2 size = imageSize(u_output);
    uint samples = max(u_samples_per_pixel, 1u);
    ivec2 pixel;
    SurfacePoint point;
    vec3 wo;
    float wo_distance;
    bool tracing = take_pixel(size, pixel);
    bool covered = tracing && camera_ray_at(pixel, size, point, wo, wo_distance);
    uint sample_index = 0u;
    vec3 sum = vec3(0.0);
    uint finite_samples = 0u;
    Path path = start_path(pixel, sample_index, samples);
    path.radiance = covered ? vec3(0.0) : environment_radiance(-wo);
    for (uint turn = 0u; tracing; ++turn) {
        // A pixel whose camera ray leaves the scene is a path that ends at
        // once with what the ray sees there.
        if (covered) {
            Surface s = make_surface(point, wo, wo_distance);
            arrive(path, s);
            if (extend_path(path, s, point, wo, wo_distance)) {
                continue;
            }
        }
        // A non-finite sample is dropped.
        if (is_finite(path.radiance)) {
            sum += path.radiance;
            ++finite_samples;
        }
        if (++sample_index == samples || !covered) {
            hold_pixel(pixel, sum / float(max(finite_samples, 1u)), finite_samples > 0u);
            sample_index = 0u;
            sum = vec3(0.0);
            finite_samples = 0u;
            tracing = false;
            if (turn < kTurnsBeforeLastPixel && held_count < kHeldPixels) {
                tracing = take_pixel(size, pixel);
            }
        }
        covered = tracing && camera_ray_at(pixel, size, point, wo, wo_distance);
        path = start_path(pixel, sample_index, samples);
        path.radiance = covered ? vec3(0.0) : environment_radiance(-wo);
    }
    for (uint i = 0u; i < held_count; ++i) {
        finish_pixel(held_pixels[i], held_estimates[i], (held_valid & (1u << i)) != 0u);
    }
}
