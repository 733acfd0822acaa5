// Ray casts against the BVH (layout in bvh_layout.glsl). Without a BVH the
// scene has no traceable geometry: every ray escapes and nothing shadows.

const float kNoHit = 3.4e38;
// Subtrees waiting to be visited: at most one per level the traversal
// descends, and only where both children are interior, so a tree of L levels
// needs at most L - 2 entries. The ray tracer accepts trees of up to
// kTraversalStackSize + 1 levels (RayTracer::kTraversalStackSize, held equal
// by a test), a level of margin below what a full stack would have to drop
// subtrees at. Levels of built trees, current engine / earlier engine:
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

// Moller-Trumbore on (pos0, edge1, edge2) of triangle `index`; accepts
// t_min < t < hit.t.
bool hits_triangle(TriangleGeometry tri, uint index, vec3 origin, vec3 direction, float t_min,
                   inout RayHit hit) {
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

bool intersect_triangle(uint index, vec3 origin, vec3 direction, float t_min, inout RayHit hit) {
    return hits_triangle(load_triangle_geometry(index), index, origin, direction, t_min, hit);
}

// The triangles of the leaves among two sibling nodes, of those the ray
// enters, in one loop: a driver that runs invocations in lock step runs it
// as often as the most triangles an invocation has to test, rather than once
// for each leaf. Interior nodes hold no triangles (count 0), so only leaves
// are tested.
bool intersect_leaves(BvhNode a, bool enters_a, BvhNode b, bool enters_b, vec3 origin,
                      vec3 direction, float t_min, inout RayHit hit) {
    uint count_a = enters_a ? a.triangle_count : 0u;
    uint count = count_a + (enters_b ? b.triangle_count : 0u);
    bool found = false;
    for (uint k = 0u; k < count; ++k) {
        uint index = k < count_a ? a.left_first + k : b.left_first + (k - count_a);
        found = intersect_triangle(index, origin, direction, t_min, hit) || found;
    }
    return found;
}

// Both walks below take an interior node's two children at a time (they sit
// side by side, at left_first and left_first + 1): one step reads both
// records, tests the triangles of those that are leaves at once, and goes on
// into the interior ones, the nearer first, keeping the other on the stack by
// the place of its own children. Leaves are never visited as steps of their
// own, and a node once read is not read again, which halves the records a
// walk reads; a CPU driver such as llvmpipe runs every part of a step for
// every invocation of a SIMD group, so each step costs the same whatever it
// finds. A tree whose root is a leaf is tested whole.

// Where the shadow walk goes from two siblings: into the nearer of those to
// descend into, keeping the other on the stack, or else to the pair last
// kept. False when the walk is over.
bool next_shadow_pair(BvhNode a, bool descend_a, float enter_a, BvhNode b, bool descend_b,
                      float enter_b, inout int top, inout uint pair) {
    if (descend_a || descend_b) {
        bool a_first = descend_a && (!descend_b || enter_a <= enter_b);
        if (descend_a && descend_b && top < kTraversalStackSize) {
            traversal_stack_node[top] = a_first ? b.left_first : a.left_first;
            ++top;
        }
        pair = a_first ? a.left_first : b.left_first;
        return true;
    }
    if (top == 0) {
        return false;
    }
    --top;
    pair = traversal_stack_node[top];
    return true;
}

// A shadow ray: from `origin` along the unit `direction` up to t_max.
struct ShadowSegment {
    vec3 origin;
    vec3 direction;
    vec3 inv_direction;
    float t_max;
};

ShadowSegment shadow_segment(vec3 origin, vec3 direction, float t_max) {
    return ShadowSegment(origin, direction, safe_inverse(direction), t_max);
}

// Where the segment enters the node's box (kNoHit if not, or not `open`).
float segment_enters(BvhNode node, ShadowSegment segment, bool open) {
    return open ? enter_box(node, segment.origin, segment.inv_direction, kMinHitDistance,
                            segment.t_max)
                : kNoHit;
}

// The leaves among two siblings block the segments that enter them where one
// of their triangles lies on the segment (the first one found is left in
// that segment's blocker); each triangle is read once for both segments.
void block_by_leaves(BvhNode l, bvec2 enters_l, BvhNode r, bvec2 enters_r, ShadowSegment a,
                     ShadowSegment b, inout bvec2 blocked, inout RayHit blocker_a,
                     inout RayHit blocker_b) {
    uint count_l = any(enters_l) ? l.triangle_count : 0u;
    uint count = count_l + (any(enters_r) ? r.triangle_count : 0u);
    for (uint k = 0u; k < count; ++k) {
        bool in_l = k < count_l;
        uint index = in_l ? l.left_first + k : r.left_first + (k - count_l);
        bvec2 tested = in_l ? enters_l : enters_r;
        TriangleGeometry tri = load_triangle_geometry(index);
        blocked.x = blocked.x || (tested.x && hits_triangle(tri, index, a.origin, a.direction,
                                                            kMinHitDistance, blocker_a));
        blocked.y = blocked.y || (tested.y && hits_triangle(tri, index, b.origin, b.direction,
                                                            kMinHitDistance, blocker_b));
    }
}

// Whether something lies on each of two shadow segments (of those asked
// about): the answers two any-hit walks give, from one walk. A vertex sends
// its shadow rays from one point towards lights that mostly stand in one
// part of the scene, so their walks visit mostly the same nodes; walked
// together, each node and triangle is read once for both, and a driver that
// runs a walk for a SIMD group as long as its longest one runs one walk
// instead of two. A node is entered while a segment still open (asked, and
// not found blocked yet) enters it. Such a walk visits every node an open
// segment enters, in whatever order, so the answers do not depend on the
// order: the stack keeps no entry distances and a popped subtree is never
// skipped; the nearer child still goes first, where a blocker between the
// surface and the light is likelier to be found early. The first blocker
// found for a segment is left in blocker_a or blocker_b. trace_ray's shadow
// rays are this walk with one segment.
bvec2 find_blockers(ShadowSegment a, bool ask_a, ShadowSegment b, bool ask_b,
                    out RayHit blocker_a, out RayHit blocker_b) {
    bvec2 blocked = bvec2(false);
    blocker_a = RayHit(a.t_max, 0.0, 0.0, 0u);
    blocker_b = RayHit(b.t_max, 0.0, 0.0, 0u);
    if (!scene_traceable()) {
        return blocked;
    }
    BvhNode root = load_node(0u);
    bool open_a = segment_enters(root, a, ask_a) != kNoHit;
    bool open_b = segment_enters(root, b, ask_b) != kNoHit;
    if (root.triangle_count > 0u) {
        block_by_leaves(root, bvec2(open_a, open_b), root, bvec2(false), a, b, blocked, blocker_a,
                        blocker_b);
        return blocked;
    }
    int top = 0;
    uint pair = root.left_first;
    while (open_a || open_b) {
        BvhNode l = load_node(pair);
        BvhNode r = load_node(pair + 1u);
        vec2 enter_l = vec2(segment_enters(l, a, open_a), segment_enters(l, b, open_b));
        vec2 enter_r = vec2(segment_enters(r, a, open_a), segment_enters(r, b, open_b));
        block_by_leaves(l, notEqual(enter_l, vec2(kNoHit)), r, notEqual(enter_r, vec2(kNoHit)), a,
                        b, blocked, blocker_a, blocker_b);
        open_a = open_a && !blocked.x;
        open_b = open_b && !blocked.y;
        float nearest_l = min(open_a ? enter_l.x : kNoHit, open_b ? enter_l.y : kNoHit);
        float nearest_r = min(open_a ? enter_r.x : kNoHit, open_b ? enter_r.y : kNoHit);
        if (!next_shadow_pair(l, l.triangle_count == 0u && nearest_l != kNoHit, nearest_l, r,
                              r.triangle_count == 0u && nearest_r != kNoHit, nearest_r, top,
                              pair)) {
            break;
        }
    }
    return blocked;
}

// Closest hit below t_max; with any_hit the first hit found (shadow rays).
bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    hit = RayHit(t_max, 0.0, 0.0, 0u);
    if (!scene_traceable()) {
        return false;
    }
    if (any_hit) {
        ShadowSegment segment = shadow_segment(origin, direction, t_max);
        RayHit unasked;
        return find_blockers(segment, true, segment, false, hit, unasked).x;
    }
    vec3 inv_direction = safe_inverse(direction);
    float t_min = kMinHitDistance;
    BvhNode root = load_node(0u);
    if (enter_box(root, origin, inv_direction, t_min, t_max) == kNoHit) {
        return false;
    }
    if (root.triangle_count > 0u) {
        return intersect_leaves(root, true, root, false, origin, direction, t_min, hit);
    }
    bool found = false;
    int top = 0;
    uint pair = root.left_first;
    while (true) {
        BvhNode a = load_node(pair);
        BvhNode b = load_node(pair + 1u);
        float enter_a = enter_box(a, origin, inv_direction, t_min, hit.t);
        float enter_b = enter_box(b, origin, inv_direction, t_min, hit.t);
        found = intersect_leaves(a, enter_a != kNoHit, b, enter_b != kNoHit, origin, direction,
                                 t_min, hit) ||
                found;
        // Interior children that can still hold a closer hit than the leaves
        // just tested gave: the nearer next, the other for later.
        bool descend_a = a.triangle_count == 0u && enter_a < hit.t;
        bool descend_b = b.triangle_count == 0u && enter_b < hit.t;
        if (descend_a || descend_b) {
            bool a_first = descend_a && (!descend_b || enter_a <= enter_b);
            if (descend_a && descend_b && top < kTraversalStackSize) {
                traversal_stack_node[top] = a_first ? b.left_first : a.left_first;
                traversal_stack_enter[top] = a_first ? enter_b : enter_a;
                ++top;
            }
            pair = a_first ? a.left_first : b.left_first;
            continue;
        }
        // Pop the next subtree that can still hold a closer hit.
        bool popped = false;
        while (top > 0 && !popped) {
            --top;
            popped = traversal_stack_enter[top] < hit.t;
            pair = traversal_stack_node[top];
        }
        if (!popped) {
            break;
        }
    }
    return found;
}
