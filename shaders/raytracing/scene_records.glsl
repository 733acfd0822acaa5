// Material and light records (storage buffers 0 and 1), one per entry of the
// scene's material and light lists.

// Material kinds.
const int kMaterialDiffuse = 0;     // Lambertian, reflectance = albedo
const int kMaterialMetal = 1;       // GGX conductor, F0 = albedo (mixed with Lambert by 1 - metallic)
const int kMaterialDielectric = 2;  // Fresnel-weighted reflection and refraction
const int kMaterialEmissive = 3;    // emits only, reflects nothing

struct GpuMaterial {
    vec3 albedo;
    float reserved0;
    vec3 emission;  // radiance leaving the front side
    float metallic;
    float roughness;
    int type;
    float ior;
    float constant_one;
    float reserved1;
    // 1-based layer in the slot's texture array, 0 = no map.
    int albedo_layer;
    int normal_layer;
    int metallic_layer;
    int roughness_layer;
    int ao_layer;
    int emission_layer;
    float reserved2;
};

// Light kinds. Every light emits radiant intensity (W/sr) intensity * color,
// except the directional light whose intensity * color is the irradiance it
// delivers to a surface facing it.
const int kLightDirectional = 0;  // parallel light travelling along `direction`, no range
const int kLightPoint = 1;        // point at `position`, inverse-square falloff up to `range`
const int kLightSpot = 2;         // point light restricted to a cone around `direction`:
                                  // full inside inner_angle, smooth falloff to zero at outer_angle

struct GpuLight {
    vec3 position;
    int type;
    vec3 direction;  // unit, the way the light travels
    float intensity;
    vec3 color;
    float range;
    float inner_angle;  // radians
    float outer_angle;  // radians
    vec2 reserved;
};

layout(std430, binding = 0) readonly buffer MaterialBuffer {
    GpuMaterial materials[];
};
layout(std430, binding = 1) readonly buffer LightBuffer {
    GpuLight lights[];
};

// The same records as texels (texture units 17 and 18, views of storage
// buffers 0 and 1), five a material and four a light. A CPU driver such as
// llvmpipe fetches a 16-byte texel in one go, where it reads a storage
// buffer's fields word by word, one invocation after the other; the path
// loop reads a few records every turn. The buffers still say how many
// records there are.
layout(binding = 17) uniform usamplerBuffer u_material_texels;
layout(binding = 18) uniform usamplerBuffer u_light_texels;

GpuMaterial load_material(uint index) {
    int texel = 5 * int(index);
    uvec4 t0 = texelFetch(u_material_texels, texel);
    uvec4 t1 = texelFetch(u_material_texels, texel + 1);
    uvec4 t2 = texelFetch(u_material_texels, texel + 2);
    uvec4 t3 = texelFetch(u_material_texels, texel + 3);
    uvec4 t4 = texelFetch(u_material_texels, texel + 4);
    return GpuMaterial(uintBitsToFloat(t0.xyz), uintBitsToFloat(t0.w), uintBitsToFloat(t1.xyz),
                       uintBitsToFloat(t1.w), uintBitsToFloat(t2.x), int(t2.y),
                       uintBitsToFloat(t2.z), uintBitsToFloat(t2.w), uintBitsToFloat(t3.x),
                       int(t3.y), int(t3.z), int(t3.w), int(t4.x), int(t4.y), int(t4.z),
                       uintBitsToFloat(t4.w));
}

GpuLight load_light(uint index) {
    int texel = 4 * int(index);
    uvec4 t0 = texelFetch(u_light_texels, texel);
    uvec4 t1 = texelFetch(u_light_texels, texel + 1);
    uvec4 t2 = texelFetch(u_light_texels, texel + 2);
    uvec4 t3 = texelFetch(u_light_texels, texel + 3);
    return GpuLight(uintBitsToFloat(t0.xyz), int(t0.w), uintBitsToFloat(t1.xyz),
                    uintBitsToFloat(t1.w), uintBitsToFloat(t2.xyz), uintBitsToFloat(t2.w),
                    uintBitsToFloat(t3.x), uintBitsToFloat(t3.y), uintBitsToFloat(t3.zw));
}

// Material texture arrays, one per texture slot (units 10 to 15).
layout(binding = 10) uniform sampler2DArray u_albedo_maps;
layout(binding = 11) uniform sampler2DArray u_normal_maps;
layout(binding = 12) uniform sampler2DArray u_metallic_maps;
layout(binding = 13) uniform sampler2DArray u_roughness_maps;
layout(binding = 14) uniform sampler2DArray u_ao_maps;
layout(binding = 15) uniform sampler2DArray u_emission_maps;
