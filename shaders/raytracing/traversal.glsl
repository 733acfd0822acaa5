// Ray casts against the BVH (layout in bvh_layout.glsl). Without a BVH the
// scene has no traceable geometry: every ray escapes and nothing shadows.

const float kNoHit = 3.4e38;
// Subtrees waiting to be visited, one per level the traversal descends, so a
// tree of up to kTraversalStackSize + 1 levels is walked whole; the ray
// tracer refuses deeper trees (RayTracer::kTraversalStackSize, held equal by
// a test), since a full stack would have to drop subtrees. Levels of built
// trees, current engine / earlier engine:
//   the gleamroom room                                15 / 13
//   UV sphere of 1M triangles                         31 / 29
//   UV sphere of 4M triangles                         33 / 31
//   noisy terrain of 1M triangles                     23 / 21
//   random soups of 1M triangles (seeds 0-47 / 0-15)  22-55 / 4-53
//   random soups of 4M triangles (seeds 7 and 9)      60, 64 / 58, 63
// Deeper trees take input skewed on purpose (a chain that peels one triangle
// per level); 80 entries leave 16 levels above the deepest scene measured.
const int kTraversalStackSize = 80;

// The stack lives outside trace_ray so that every call shares one (GLSL has
// no recursion, so calls never overlap): a stack per call site multiplies the
// private memory of every invocation, which some drivers pay for on every
// dispatch whether a ray is traced or not.
uint traversal_stack_node[kTraversalStackSize];
float traversal_stack_enter[kTraversalStackSize];

struct RayHit {
    float t;
    float u;  // barycentric weight of vertex 1
    float v;  // barycentric weight of vertex 2
    uint triangle;
};

bool scene_traceable() {
    return u_use_bvh && u_bvh_node_count > 0u;
}

// 1 / direction with every component kept away from zero, so the slab test
// never divides by zero nor forms 0 * infinity on a slab plane.
vec3 safe_inverse(vec3 direction) {
    const float kTiny = 1e-20;
    vec3 magnitude = max(abs(direction), vec3(kTiny));
    return mix(vec3(1.0), vec3(-1.0), lessThan(direction, vec3(0.0))) / magnitude;
}

// Relative widening of the exit distance that covers the rounding of the
// slab distances (Ize 2013: 2 gamma(3)). Without it a ray through the shared
// edge of two walls can miss the flat boxes of both and leave a closed room.
const float kSlabGrowth = 2.0 * 3.0 * 5.9604645e-8 / (1.0 - 3.0 * 5.9604645e-8);

// The node records as texels (texture unit 7, a view of storage buffer 2):
// texel 2i holds node i's bounds_min and left_first, texel 2i + 1 its
// bounds_max and triangle_count. A CPU driver such as llvmpipe fetches a
// texel in one go, where it reads a storage buffer word by word for every
// invocation; the traversal spends most of its time on these reads.
layout(binding = 7) uniform usamplerBuffer u_bvh_node_texels;

BvhNode load_node(uint index) {
    uvec4 low = texelFetch(u_bvh_node_texels, int(2u * index));
    uvec4 high = texelFetch(u_bvh_node_texels, int(2u * index + 1u));
    return BvhNode(uintBitsToFloat(low.xyz), low.w, uintBitsToFloat(high.xyz), high.w);
}

// Distance at which the ray enters the node's box within (t_min, t_max), or
// kNoHit.
float enter_box(BvhNode node, vec3 origin, vec3 inv_direction, float t_min, float t_max) {
    vec3 t0 = (node.bounds_min - origin) * inv_direction;
    vec3 t1 = (node.bounds_max - origin) * inv_direction;
    vec3 near_t = min(t0, t1);
    vec3 far_t = max(t0, t1);
    float enter = max(max(near_t.x, near_t.y), max(near_t.z, t_min));
    float leave = min(min(far_t.x, far_t.y), min(far_t.z, t_max));
    leave += abs(leave) * kSlabGrowth;
    return enter <= leave ? enter : kNoHit;
}

// Barycentric tolerance of the triangle test. Rounding can leave a ray that
// crosses a shared edge outside both triangles; widening every triangle by
// this fraction of its size (dimensionless, so the same at every scale)
// closes those cracks, and nothing can slip between two walls.
const float kBarycentricSlack = 1e-4;

// Only hits in front of the origin count (t > 0): a hit behind it is never
// in the ray's way. Rays start off their surface by the offsets of
// offset_origin (surface.glsl), which keep them in front of the surface they
// leave, and of its neighbours at a concave corner, at every scale.
const float kMinHitDistance = 0.0;

// The determinant of Moller-Trumbore is the triple product of edge1, the
// ray and edge2, and its rounding error is a few units in the last place of
// the product of their lengths. Below this fraction of that product (here in
// the maximum norm, which neither needs a root nor overflows) its sign and
// size are noise, and so would be the hit: the ray runs in the triangle's
// plane, or the triangle has no area (two corners in one place, three on one
// line) and would otherwise be "hit" anywhere along the ray.
const float kMinRelativeDeterminant = 16.0 * 5.9604645e-8;

float largest_magnitude(vec3 v) {
    vec3 a = abs(v);
    return max(max(a.x, a.y), a.z);
}

// Moller-Trumbore on (pos0, edge1, edge2); accepts t_min < t < hit.t.
bool intersect_triangle(uint index, vec3 origin, vec3 direction, float t_min, inout RayHit hit) {
    TriangleGeometry tri = load_triangle_geometry(index);
    vec3 p = cross(direction, tri.edge2);
    float det = dot(tri.edge1, p);
    float scale = largest_magnitude(tri.edge1) * largest_magnitude(tri.edge2) *
                  largest_magnitude(direction);
    if (!(abs(det) > kMinRelativeDeterminant * scale)) {
        return false;
    }
    float inv_det = 1.0 / det;
    vec3 s = origin - tri.pos0;
    float u = dot(s, p) * inv_det;
    vec3 q = cross(s, tri.edge1);
    float v = dot(direction, q) * inv_det;
    float t = dot(tri.edge2, q) * inv_det;
    if (u < -kBarycentricSlack || v < -kBarycentricSlack || u + v > 1.0 + kBarycentricSlack ||
        t <= t_min || t >= hit.t) {
        return false;
    }
    hit = RayHit(t, u, v, index);
    return true;
}

// Whether any triangle lies on the ray before hit.t (shadow rays); the first
// one found is left in hit. Until a
// hit ends it, such a ray visits every node its segment enters, in whatever
// order, so the answer does not depend on the order: the stack keeps no entry
// distances and a popped subtree is never skipped. That leaves less to hold
// and to store per step than the closest-hit walk below (a CPU driver such as
// llvmpipe keeps the stack in memory and runs the invocations of a SIMD group
// in lock step). The nearer child still goes first, where a blocker between
// the surface and the light is likelier to be found early.
bool any_hit_within(vec3 origin, vec3 direction, inout RayHit hit) {
    vec3 inv_direction = safe_inverse(direction);
    float t_min = kMinHitDistance;
    float t_max = hit.t;
    if (enter_box(load_node(0u), origin, inv_direction, t_min, t_max) == kNoHit) {
        return false;
    }
    int top = 0;
    uint node_index = 0u;
    while (true) {
        BvhNode node = load_node(node_index);
        if (node.triangle_count > 0u) {
            for (uint k = 0u; k < node.triangle_count; ++k) {
                if (intersect_triangle(node.left_first + k, origin, direction, t_min, hit)) {
                    return true;
                }
            }
        } else {
            uint left = node.left_first;
            float enter_left = enter_box(load_node(left), origin, inv_direction, t_min, t_max);
            float enter_right =
                enter_box(load_node(left + 1u), origin, inv_direction, t_min, t_max);
            bool left_first = enter_left <= enter_right;
            if (min(enter_left, enter_right) != kNoHit) {
                if (max(enter_left, enter_right) != kNoHit && top < kTraversalStackSize) {
                    traversal_stack_node[top] = left_first ? left + 1u : left;
                    ++top;
                }
                node_index = left_first ? left : left + 1u;
                continue;
            }
        }
        if (top == 0) {
            break;
        }
        --top;
        node_index = traversal_stack_node[top];
    }
    return false;
}

// Closest hit below t_max; with any_hit the first hit found (shadow rays).
bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    hit = RayHit(t_max, 0.0, 0.0, 0u);
    if (!scene_traceable()) {
        return false;
    }
    if (any_hit) {
        return any_hit_within(origin, direction, hit);
    }
    vec3 inv_direction = safe_inverse(direction);
    float t_min = kMinHitDistance;
    bool found = false;

    int top = 0;
    uint node_index = 0u;
    if (enter_box(load_node(0u), origin, inv_direction, t_min, t_max) == kNoHit) {
        return false;
    }
    while (true) {
        BvhNode node = load_node(node_index);
        if (node.triangle_count > 0u) {
            for (uint k = 0u; k < node.triangle_count; ++k) {
                found = intersect_triangle(node.left_first + k, origin, direction, t_min, hit) ||
                        found;
            }
            if (found && any_hit) {
                return true;
            }
        } else {
            // Visit the nearer child next and keep the other for later.
            uint left = node.left_first;
            float enter_left = enter_box(load_node(left), origin, inv_direction, t_min, hit.t);
            float enter_right =
                enter_box(load_node(left + 1u), origin, inv_direction, t_min, hit.t);
            bool left_first = enter_left <= enter_right;
            float enter_near = left_first ? enter_left : enter_right;
            float enter_far = left_first ? enter_right : enter_left;
            if (enter_near != kNoHit) {
                if (enter_far != kNoHit && top < kTraversalStackSize) {
                    traversal_stack_node[top] = left_first ? left + 1u : left;
                    traversal_stack_enter[top] = enter_far;
                    ++top;
                }
                node_index = left_first ? left : left + 1u;
                continue;
            }
        }
        // Pop the next subtree that can still hold a closer hit.
        bool popped = false;
        while (top > 0 && !popped) {
            --top;
            popped = traversal_stack_enter[top] < hit.t;
            node_index = traversal_stack_node[top];
        }
        if (!popped) {
            break;
        }
    }
    return found;
}
