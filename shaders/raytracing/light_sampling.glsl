// What light sampling at a path vertex samples, and the densities both sides
// of multiple importance sampling weigh with. Light sampling picks one light
// (an emitter of the table or an environment direction) and sends one shadow
// ray; scattering finds the same lights when its next ray hits an emitter or
// leaves the scene. Both estimate the same light, so each weighs its find by
// the power heuristic over the densities with which either would have
// produced that direction.

// Probabilities with which a vertex's light sample goes to each kind of
// light (they sum to 1, or both are 0 where nothing is sampled).
struct LightSelection {
    float emitters;
    float environment;
};

// Emitters are sampled only at surfaces with a Lambert lobe: on glossy and
// smooth surfaces scattering finds them well, and alone it keeps every sample
// of a white furnace within the walls' emission. The environment is sampled
// wherever a lobe is not a delta.
LightSelection light_selection(Scatterer s) {
    bool diffuse = s.diffuse_weight > 0.0;
    bool glossy = s.specular_weight > 0.0 && s.alpha >= kMirrorAlpha;
    bool emitters = u_emitter_count > 0u && diffuse;
    bool environment = environment_present() && (diffuse || glossy);
    float share = emitters && environment ? 0.5 : 1.0;
    return LightSelection(emitters ? share : 0.0, environment ? share : 0.0);
}

float power_heuristic(float pdf, float other_pdf) {
    float a = pdf * pdf;
    return a / (a + other_pdf * other_pdf);
}

// What scattering at s does for the reflected direction wi (world space): f *
// cos and the density with which it is sampled. Scattering mirrors a sampled
// direction that lies below the geometric surface across it (trace_path), so
// wi is also reached from its mirror image when that lies in the shading
// hemisphere: its f * cos and density are part of wi's. Directions below the
// geometric surface or the shading hemisphere get nothing: light sampling
// never sends a ray there.
struct Reflection {
    vec3 f_cos;
    float pdf;
};

Reflection reflection_towards(Surface s, mat3 frame, vec3 wo_local, vec3 wi) {
    float geometric_cosine = dot(wi, s.geometric_normal);
    vec3 wi_local = wi * frame;
    if (geometric_cosine <= 0.0 || wi_local.z <= 0.0) {
        return Reflection(vec3(0.0), 0.0);
    }
    Reflection r = Reflection(evaluate_reflection(s.scatterer, wo_local, wi_local),
                              reflection_pdf(s.scatterer, wo_local, wi_local));
    vec3 mirror_local = (wi - 2.0 * geometric_cosine * s.geometric_normal) * frame;
    if (mirror_local.z > 0.0) {
        r.f_cos += evaluate_reflection(s.scatterer, wo_local, mirror_local);
        r.pdf += reflection_pdf(s.scatterer, wo_local, mirror_local);
    }
    return r;
}

// Weight of light found by scattering (sampled with scatter_pdf; 0 after a
// delta lobe or for a direction light sampling cannot take) that light
// sampling would have picked with light_pdf.
float scattered_light_weight(float scatter_pdf, float light_pdf) {
    return scatter_pdf > 0.0 && light_pdf > 0.0 ? power_heuristic(scatter_pdf, light_pdf) : 1.0;
}
