#pragma once

#include <string>

#include <glm/glm.hpp>

namespace slv {

class Scene;

// The light of rays that leave the scene, as a user names it on a command
// line: "none", a colour "R,G,B" (one number is a grey), or a Radiance .hdr
// image. Left unnamed, the scene keeps what it has (an imported file without
// light of its own comes with a white sky).
struct EnvironmentChoice {
    enum class Kind { Keep, None, Colour, Image };
    Kind kind = Kind::Keep;
    glm::vec3 colour{1.0f};
    std::string path;

    // False, with `error` set to one line, when `text` is none of the three.
    static bool parse(const std::string& text, EnvironmentChoice& choice, std::string& error);
    // Sets or clears the scene's environment light; false (one error line)
    // when the image cannot be read.
    bool apply(Scene& scene) const;
};

}  // namespace slv
