// G-buffer attachments as the ray tracer's images (attachment numbers and
// contents in gbuffer/gbuffer_layout.glsl). This engine revision binds
// attachments 5 and 6 to image units 7 and 8.
layout(binding = 0, rgba32f) uniform readonly image2D u_gbuffer_position;
layout(binding = 1, rg32f) uniform readonly image2D u_gbuffer_tex_coord;
layout(binding = 5, rgba32f) uniform readonly image2D u_gbuffer_shading_normal;
layout(binding = 6, r32ui) uniform readonly uimage2D u_gbuffer_material;
layout(binding = 7, rgba32f) uniform readonly image2D u_gbuffer_geometric_normal;
layout(binding = 8, rgba32f) uniform readonly image2D u_gbuffer_tangent;
