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

// Material texture arrays, one per texture slot (units 10 to 15).
layout(binding = 10) uniform sampler2DArray u_albedo_maps;
layout(binding = 11) uniform sampler2DArray u_normal_maps;
layout(binding = 12) uniform sampler2DArray u_metallic_maps;
layout(binding = 13) uniform sampler2DArray u_roughness_maps;
layout(binding = 14) uniform sampler2DArray u_ao_maps;
layout(binding = 15) uniform sampler2DArray u_emission_maps;
