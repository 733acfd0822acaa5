// What the G-buffer attachments hold; written by gbuffer.frag and read back by
// the ray tracer for the primary hit of every pixel (the clear value 0 marks a
// pixel that no surface covers).
//
//   0  RGBA32F  world position xyz; w = 1 + material kind on covered pixels
//   1  RG32F    texture coordinate
//   2  RGBA8    base colour, sRGB-encoded, albedo map applied; a = metallic
//               (a preview for debug views; the tracer reads the material
//               records instead)
//   3  RGBA32F  shading normal: interpolated vertex normal, world space, unit;
//               w = roughness
//   4  R32F     material tag, read by the tracer as R32UI (see below)
//   5  RGBA32F  geometric normal: the triangle's face normal, world space,
//               unit, on the side the vertex normals face (the front side);
//               w = texture footprint (texture-space size of the pixel, for
//               choosing a mip level)
//   6  RGBA32F  tangent along increasing u, world space, unit;
//               w = index of refraction

// The material tag is the material index with the exponent bits of 1.0 set,
// so the texel is a normal float in [1, 2) (no denormal that a render target
// could flush to zero) and any covered pixel reads as a non-zero integer.
const uint kMaterialTagBits = 0x3F800000u;
const uint kMaterialIndexMask = 0x007FFFFFu;
