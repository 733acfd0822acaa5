// Scattering models, all in a local frame whose z axis is the shading normal
// on the side the ray arrives from (wo.z > 0):
//   Lambert: reflectance albedo, f = albedo / pi.
//   GGX (Trowbridge-Reitz) microfacets, alpha = roughness^2, height-correlated
//   Smith masking-shadowing, sampled by visible normals; Schlick Fresnel with
//   F0 = albedo for metals, the exact dielectric Fresnel term for
//   dielectrics. Below kMirrorAlpha the microfacets are a perfect mirror
//   (or a perfectly smooth interface).

const float kPi = 3.14159265358979;
const float kMirrorAlpha = 1e-4;

// Orthonormal tangent and bitangent for a unit normal (Duff et al. 2017).
void orthonormal_basis(vec3 n, out vec3 t, out vec3 b) {
    float s = n.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + n.z);
    float c = n.x * n.y * a;
    t = vec3(1.0 + s * n.x * n.x * a, s * c, -s * n.x);
    b = vec3(c, s + n.y * n.y * a, -n.y);
}

vec3 sample_cosine_hemisphere(vec2 u) {
    float r = sqrt(u.x);
    float phi = 2.0 * kPi * u.y;
    return vec3(r * cos(phi), r * sin(phi), sqrt(max(1.0 - u.x, 0.0)));
}

vec3 fresnel_schlick(vec3 f0, float cos_theta) {
    float m = clamp(1.0 - cos_theta, 0.0, 1.0);
    float m2 = m * m;
    return f0 + (1.0 - f0) * (m2 * m2 * m);
}

// Unpolarised Fresnel reflectance of a smooth interface; eta = n_incident /
// n_transmitted. 1 under total internal reflection.
float fresnel_dielectric(float cos_incident, float eta) {
    float cos_i = clamp(cos_incident, 0.0, 1.0);
    float sin2_t = eta * eta * (1.0 - cos_i * cos_i);
    if (sin2_t >= 1.0) {
        return 1.0;
    }
    float cos_t = sqrt(1.0 - sin2_t);
    float rs = (eta * cos_i - cos_t) / (eta * cos_i + cos_t);
    float rp = (cos_i - eta * cos_t) / (cos_i + eta * cos_t);
    return 0.5 * (rs * rs + rp * rp);
}

// GGX normal distribution, written with x^2 + y^2 instead of 1 - z^2 so it
// stays accurate for very smooth surfaces.
float ggx_distribution(vec3 h, float alpha2) {
    float d = dot(h.xy, h.xy) + alpha2 * h.z * h.z;
    return alpha2 / (kPi * d * d);
}

// Smith Lambda of GGX for a direction w (either hemisphere).
float smith_lambda(vec3 w, float alpha2) {
    float z2 = w.z * w.z;
    return 0.5 * (sqrt(1.0 + alpha2 * dot(w.xy, w.xy) / max(z2, 1e-30)) - 1.0);
}

// Visible normal of GGX seen from wo (Dupuy and Benyoub 2023: a spherical cap
// in the stretched configuration).
vec3 sample_ggx_visible_normal(vec3 wo, float alpha, vec2 u) {
    vec3 wo_std = normalize(vec3(wo.xy * alpha, wo.z));
    float phi = 2.0 * kPi * u.x;
    float z = (1.0 - u.y) * (1.0 + wo_std.z) - wo_std.z;
    float sin_theta = sqrt(clamp(1.0 - z * z, 0.0, 1.0));
    vec3 h_std = vec3(sin_theta * cos(phi), sin_theta * sin(phi), z) + wo_std;
    return normalize(vec3(h_std.xy * alpha, max(h_std.z, 0.0)));
}

// What scatters at a surface point (see surface.glsl for how maps fill it).
struct Scatterer {
    vec3 albedo;
    float diffuse_weight;   // share of the Lambert lobe
    float specular_weight;  // share of the microfacet lobe
    float alpha;            // GGX roughness, roughness^2
    bool dielectric;        // microfacet lobe is a dielectric interface
    float eta;              // n_incident / n_transmitted for dielectrics
};

// Fresnel term of the microfacet lobe for the half-vector cosine.
vec3 specular_fresnel(Scatterer s, float cos_half) {
    return s.dielectric ? vec3(fresnel_dielectric(cos_half, s.eta))
                        : fresnel_schlick(s.albedo, cos_half);
}

// The half vector of a refraction from wo into wi (wi.z < 0) at an interface
// of eta = n_incident / n_transmitted, on the side of wo; false when no
// microfacet refracts wo into wi (it would have to face away from one).
bool refraction_half_vector(vec3 wo, vec3 wi, float eta, out vec3 h) {
    h = wo + wi / eta;
    float length2 = dot(h, h);
    if (!(length2 > 0.0)) {
        return false;
    }
    h *= inversesqrt(length2);
    h = h.z < 0.0 ? -h : h;
    return dot(wo, h) > 0.0 && dot(wi, h) < 0.0;
}

// What scattering does from wo into wi: f(wo, wi) * |cos wi|, and the
// density (per solid angle) with which sample_scattering picks wi through its
// non-delta lobes, which multiple importance sampling weighs light samples
// against. Smooth lobes are deltas and add nothing to either.
struct Scattering {
    vec3 f_cos;
    float pdf;
};

// What a rough dielectric refracts from wo into wi (wi.z < 0). f * |cos wi|
// and the density both carry (1 - F) D(h) |wo.h| |wi.h| / (wo.z (wi.h + eta
// wo.h)^2), f with G2 and the albedo, the density with G1(wo) (visible
// normals, then the change from half vector to refracted direction).
// Radiance is not rescaled by eta^2 on crossing, as in sampling: what enters
// a closed object leaves it again.
Scattering rough_refraction(Scatterer s, vec3 wo, vec3 wi) {
    Scattering r = Scattering(vec3(0.0), 0.0);
    vec3 h;
    if (!s.dielectric || s.alpha < kMirrorAlpha || !refraction_half_vector(wo, wi, s.eta, h)) {
        return r;
    }
    float alpha2 = s.alpha * s.alpha;
    float cos_o = dot(wo, h);
    float cos_i = dot(wi, h);
    float denominator = cos_i + s.eta * cos_o;
    float common_factor = (1.0 - fresnel_dielectric(cos_o, s.eta)) * ggx_distribution(h, alpha2) *
                          cos_o * abs(cos_i) / (wo.z * denominator * denominator);
    float lambda_o = smith_lambda(wo, alpha2);
    r.f_cos = s.albedo *
              (s.specular_weight * common_factor / (1.0 + lambda_o + smith_lambda(wi, alpha2)));
    r.pdf = s.specular_weight * common_factor / (1.0 + lambda_o);
    return r;
}

// Scattering for wi on either side: reflection above the surface, refraction
// of rough dielectrics below it. f and the density come from one function
// because they share their microfacet terms, and a CPU driver such as
// llvmpipe computes every term a program writes, needed or not.
Scattering evaluate_scattering(Scatterer s, vec3 wo, vec3 wi) {
    if (wi.z < 0.0) {
        return rough_refraction(s, wo, wi);
    }
    vec3 f = s.albedo * (s.diffuse_weight / kPi);
    float pdf = s.diffuse_weight * wi.z / kPi;
    if (s.specular_weight > 0.0 && s.alpha >= kMirrorAlpha) {
        float alpha2 = s.alpha * s.alpha;
        vec3 h = normalize(wo + wi);
        float distribution = ggx_distribution(h, alpha2);
        float lambda_o = smith_lambda(wo, alpha2);
        float g2 = 1.0 / (1.0 + lambda_o + smith_lambda(wi, alpha2));
        vec3 fresnel = specular_fresnel(s, dot(wo, h));
        f += fresnel * (s.specular_weight * distribution * g2 / (4.0 * wo.z * wi.z));
        // Visible-normal density D_wo(h) / (4 wo.h) = G1(wo) D(h) / (4 wo.z);
        // a dielectric reflects with probability F.
        float visible = distribution / (4.0 * wo.z * (1.0 + lambda_o));
        float reflect_probability = s.dielectric ? fresnel.x : 1.0;
        pdf += s.specular_weight * reflect_probability * visible;
    }
    return Scattering(f * wi.z, pdf);
}

// Samples wi for wo and returns f * cos / pdf in weight; false ends the path
// (an emitter-only surface, or a microfacet sample leaving the wrong side).
// u.xy pick the direction, u.z the lobe. `delta` tells that a smooth lobe
// (mirror or smooth interface) was taken.
bool sample_scattering(Scatterer s, vec3 wo, vec3 u, out vec3 wi, out vec3 weight,
                       out bool delta) {
    wi = vec3(0.0, 0.0, 1.0);
    weight = vec3(0.0);
    delta = false;
    if (u.z < s.diffuse_weight) {
        wi = sample_cosine_hemisphere(u.xy);
        weight = s.albedo;
        return true;
    }
    if (s.specular_weight <= 0.0) {
        return false;
    }
    bool smooth_surface = s.alpha < kMirrorAlpha;
    delta = smooth_surface;
    vec3 h = smooth_surface ? vec3(0.0, 0.0, 1.0) : sample_ggx_visible_normal(wo, s.alpha, u.xy);
    float cos_half = dot(wo, h);
    vec3 tint;
    bool transmit = false;
    if (s.dielectric) {
        // Reflect with probability F, refract otherwise; F cancels in the
        // weight. u.z is free here: dielectrics have no Lambert lobe.
        transmit = u.z >= fresnel_dielectric(cos_half, s.eta);
        wi = transmit ? refract(-wo, h, s.eta) : reflect(-wo, h);
        tint = transmit ? s.albedo : vec3(1.0);
    } else {
        wi = reflect(-wo, h);
        tint = fresnel_schlick(s.albedo, cos_half);
    }
    if (transmit ? wi.z >= 0.0 : wi.z <= 0.0) {
        return false;
    }
    float masking = 1.0;
    if (!smooth_surface) {
        // G2(wo, wi) / G1(wo), what is left of f * cos / pdf for visible
        // normal sampling.
        float alpha2 = s.alpha * s.alpha;
        float lambda_o = smith_lambda(wo, alpha2);
        masking = (1.0 + lambda_o) / (1.0 + lambda_o + smith_lambda(wi, alpha2));
    }
    weight = tint * masking;
    return true;
}
