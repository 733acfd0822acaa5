// Ray casts against the BVH (layout in bvh_layout.glsl). Without a BVH the
// scene has no traceable geometry: every ray escapes and nothing shadows.

const float kNoHit = 3.4e38;
// Interior nodes waiting to be visited; a tree deeper than this loses
// subtrees (never crashes). The demo trees are about 20 levels deep.
const int kTraversalStackSize = 32;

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

// Distance at which the ray enters the node's box within (0, t_max), or kNoHit.
float enter_box(BvhNode node, vec3 origin, vec3 inv_direction, float t_max) {
    vec3 t0 = (node.bounds_min - origin) * inv_direction;
    vec3 t1 = (node.bounds_max - origin) * inv_direction;
    vec3 near = min(t0, t1);
    vec3 far = max(t0, t1);
    float enter = max(max(near.x, near.y), max(near.z, 0.0));
    float leave = min(min(far.x, far.y), min(far.z, t_max));
    return enter <= leave ? enter : kNoHit;
}

// Moller-Trumbore on (pos0, edge1, edge2); accepts 0 < t < hit.t.
bool intersect_triangle(uint index, vec3 origin, vec3 direction, inout RayHit hit) {
    TriangleGeometry tri = load_triangle_geometry(index);
    vec3 p = cross(direction, tri.edge2);
    float det = dot(tri.edge1, p);
    if (det == 0.0) {
        return false;  // parallel to the plane, or a degenerate triangle
    }
    float inv_det = 1.0 / det;
    vec3 s = origin - tri.pos0;
    float u = dot(s, p) * inv_det;
    vec3 q = cross(s, tri.edge1);
    float v = dot(direction, q) * inv_det;
    float t = dot(tri.edge2, q) * inv_det;
    if (u < 0.0 || v < 0.0 || u + v > 1.0 || t <= 0.0 || t >= hit.t) {
        return false;
    }
    hit = RayHit(t, u, v, index);
    return true;
}

// Closest hit below t_max; with any_hit the first hit found (shadow rays).
bool trace_ray(vec3 origin, vec3 direction, float t_max, bool any_hit, out RayHit hit) {
    hit = RayHit(t_max, 0.0, 0.0, 0u);
    if (!scene_traceable()) {
        return false;
    }
    vec3 inv_direction = safe_inverse(direction);
    bool found = false;

    uint stack_node[kTraversalStackSize];
    float stack_enter[kTraversalStackSize];
    int top = 0;
    uint node_index = 0u;
    if (enter_box(bvh_nodes[0], origin, inv_direction, t_max) == kNoHit) {
        return false;
    }
    while (true) {
        BvhNode node = bvh_nodes[node_index];
        if (node.triangle_count > 0u) {
            for (uint k = 0u; k < node.triangle_count; ++k) {
                found = intersect_triangle(node.left_first + k, origin, direction, hit) || found;
            }
            if (found && any_hit) {
                return true;
            }
        } else {
            // Visit the nearer child next and keep the other for later.
            uint left = node.left_first;
            float enter_left = enter_box(bvh_nodes[left], origin, inv_direction, hit.t);
            float enter_right = enter_box(bvh_nodes[left + 1u], origin, inv_direction, hit.t);
            bool left_first = enter_left <= enter_right;
            float enter_near = left_first ? enter_left : enter_right;
            float enter_far = left_first ? enter_right : enter_left;
            if (enter_near != kNoHit) {
                if (enter_far != kNoHit && top < kTraversalStackSize) {
                    stack_node[top] = left_first ? left + 1u : left;
                    stack_enter[top] = enter_far;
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
            popped = stack_enter[top] < hit.t;
            node_index = stack_node[top];
        }
        if (!popped) {
            break;
        }
    }
    return found;
}
