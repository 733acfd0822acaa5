#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace slv {

// Light arriving from infinitely far away, seen by every ray that leaves the
// scene: a uniform radiance, optionally shaped by an equirectangular image of
// linear RGB radiance. A scene has none unless one is set, so its background
// stays black. Plain CPU data; the ray tracer builds the sampling tables and
// the GPU copy from it.
//
// Image mapping (directions in world space, +Y up): column u in [0, 1) is the
// longitude phi = 2 pi u, measured from -Z towards +X; row v in [0, 1) is the
// polar angle theta = pi v from +Y, so the first row is the zenith and the
// last the nadir. Pixels are stored row by row from the top, three floats
// each. The radiance seen in direction d is radiance * image(d).
//
// Every change takes a new change stamp, a value no other state of any
// environment light has had, so whoever keeps a copy (the ray tracer's GPU
// copy) finds out by comparing one number.
class EnvironmentLight {
  public:
    EnvironmentLight() = default;
    explicit EnvironmentLight(const glm::vec3& radiance) : radiance_(radiance) {}

    // Reads a Radiance .hdr file as the image (radiance keeps its value, 1 by
    // default, as the image's scale). Empty pointer (and one error line naming
    // the file) when it cannot be read or breaks the rules of every image file
    // (ImageFile: a regular file, at most ImageFile::kMaxPixels).
    static std::shared_ptr<EnvironmentLight> load_hdr(const std::string& path);

    void set_radiance(const glm::vec3& radiance) {
        radiance_ = radiance;
        change_stamp_ = next_change_stamp_();
    }
    // False (error logged, nothing changed) when the sizes do not match or a
    // value is negative or not finite.
    bool set_image(uint32_t width, uint32_t height, std::vector<float> rgb);
    void clear_image();
    // Light sampling picks directions in proportion to the image's luminance
    // (on, the default) or uniformly over the sphere (off: the same mean, far
    // more noise; for comparisons).
    void set_importance_sampling(bool on) {
        importance_sampling_ = on;
        change_stamp_ = next_change_stamp_();
    }

    const glm::vec3& get_radiance() const { return radiance_; }
    bool has_image() const { return !pixels_.empty(); }
    uint32_t get_width() const { return width_; }
    uint32_t get_height() const { return height_; }
    const std::vector<float>& get_pixels() const { return pixels_; }
    bool get_importance_sampling() const { return importance_sampling_; }
    uint64_t get_change_stamp() const { return change_stamp_; }

  private:
    static uint64_t next_change_stamp_();

    glm::vec3 radiance_{1.0f};
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<float> pixels_;
    bool importance_sampling_ = true;
    uint64_t change_stamp_ = next_change_stamp_();
};

}  // namespace slv
