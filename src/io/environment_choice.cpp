/*
 * Reads an environment setting from text and later carries it out on a scene. parse() tries the
 * word none, then an .hdr file name, then one or three radiance numbers, and writes to the choice
 * only on success. apply() acts on the stored kind, and only there is an image file loaded.
 */
#include "io/environment_choice.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "io/local_file.h"
#include "scene/environment_light.h"
#include "scene/scene.h"

namespace slv {

namespace {

// A finite, non-negative number filling all of `text`.
bool parse_radiance(const std::string& text, float& out) {
    // strtof would consume nothing and leave end on the terminator, so empty text would otherwise
    // pass as 0.
    if (text.empty()) {
        return false;
    }
    // strtof sets errno on a range error but does not clear it, so an older value would look like
    // a failure.
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0f) {
        return false;
    }
    out = value;
    return true;
}

// Empty parts are kept: "1,2," gives "1", "2" and "", and the last one makes parse() reject the
// text.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

}  // namespace

bool EnvironmentChoice::parse(const std::string& text, EnvironmentChoice& choice,
                              std::string& error) {
    if (text == "none") {
        choice.kind = Kind::None;
        return true;
    }
    if (lower_case_extension(text) == "hdr") {
        choice.kind = Kind::Image;
        choice.path = text;
        return true;
    }
    const std::vector<std::string> parts = split(text, ',');
    glm::vec3 colour(0.0f);
    // The count is checked first, which also keeps the index into colour below 3.
    bool valid = parts.size() == 1 || parts.size() == 3;
    for (size_t i = 0; valid && i < parts.size(); ++i) {
        valid = parse_radiance(parts[i], colour[static_cast<int>(i)]);
    }
    if (!valid) {
        error = "'" + text + "' is not none, a radiance R,G,B (or one grey value) or a .hdr file";
        return false;
    }
    choice.kind = Kind::Colour;
    // A single value such as "0.5" becomes the grey (0.5, 0.5, 0.5).
    choice.colour = parts.size() == 1 ? glm::vec3(colour.x) : colour;
    return true;
}

bool EnvironmentChoice::apply(Scene& scene) const {
    switch (kind) {
        case Kind::Keep:
            return true;
        case Kind::None:
            scene.set_environment_light(nullptr);
            return true;
        case Kind::Colour:
            scene.set_environment_light(std::make_shared<EnvironmentLight>(colour));
            return true;
        case Kind::Image: {
            auto light = EnvironmentLight::load_hdr(path);  // logs why it cannot
            // A failed load returns before the scene is touched, so it keeps the environment it
            // had.
            if (!light) {
                return false;
            }
            scene.set_environment_light(std::move(light));
            return true;
        }
    }
    return false;
}

}  // namespace slv
