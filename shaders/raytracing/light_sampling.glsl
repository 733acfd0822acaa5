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

// Lights are sampled wherever a lobe is not a delta: Lambert, glossy metal,
// rough dielectrics (on both sides). At a perfect mirror or a smooth
// interface only scattering can find them.
LightSelection light_selection(Scatterer s) {
    bool diffuse = s.diffuse_weight > 0.0;
    bool glossy = s.specular_weight > 0.0 && s.alpha >= kMirrorAlpha;
    bool emitters = u_emitter_count > 0u && (diffuse || glossy);
    bool environment = environment_present() && (diffuse || glossy);
    float share = emitters && environment ? 0.5 : 1.0;
    return LightSelection(emitters ? share : 0.0, environment ? share : 0.0);
}

float power_heuristic(float pdf, float other_pdf) {
    float a = pdf * pdf;
    return a / (a + other_pdf * other_pdf);
}

// Weight of light found by scattering (sampled with scatter_pdf; 0 after a
// delta lobe or for a direction light sampling cannot take) that light
// sampling would have picked with light_pdf.
float scattered_light_weight(float scatter_pdf, float light_pdf) {
    return scatter_pdf > 0.0 && light_pdf > 0.0 ? power_heuristic(scatter_pdf, light_pdf) : 1.0;
}
