// G-buffer attachments as the ray tracer's images (attachment numbers and
// contents in gbuffer/gbuffer_layout.glsl).
layout(binding = 0, rgba32f) uniform readonly image2D u_gbuffer_position;
layout(binding = 1, rg32f) uniform readonly image2D u_gbuffer_tex_coord;
layout(binding = 5, rgba32f) uniform readonly image2D u_gbuffer_shading_normal;
layout(binding = 6, r32ui) uniform readonly uimage2D u_gbuffer_material;
layout(binding = 2, rgba32f) uniform readonly image2D u_gbuffer_geometric_normal;
layout(binding = 7, rgba32f) uniform readonly image2D u_gbuffer_tangent;
