/*
 * Turns the scene's environment light into the texture, storage buffer and uniforms the
 * ray-tracing shader reads. A sync that finds a change drops the old GPU objects and climbs from
 * the plain radiance to the image and then to the importance table, raising the mode after each
 * step that succeeds, so a refused upload leaves a simpler mode that still works. Binding and
 * uniform setting only publish what the last sync left, so they belong after it in a frame.
 */
#include "core/environment_map.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/luminance.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/environment_light.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string size_text(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Cumulative sums in double, divided by the total into `cdf` (count + 1
// values); a row without weight gets an even CDF, so every row is valid.
void write_cdf(const std::vector<double>& weights, double total, float* cdf) {
    const size_t count = weights.size();
    // Weights {1, 3} with total 4 give the values 0, 0.25 and 1. Four zero weights take the even
    // branch and give 0, 0.25, 0.5, 0.75 and 1.
    double running = 0.0;
    cdf[0] = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        running += weights[i];
        cdf[i + 1] =
            static_cast<float>(total > 0.0 ? running / total : static_cast<double>(i + 1) / count);
    }
    cdf[count] = 1.0f;  // exactly, so that every draw below 1 finds a step
}

}  // namespace

std::vector<float> EnvironmentMap::build_sampling_table(const EnvironmentLight& light) {
    if (!light.has_image()) {
        return {};
    }
    const size_t width = light.get_width();
    const size_t height = light.get_height();
    const std::vector<float>& pixels = light.get_pixels();
    const glm::vec3 radiance = light.get_radiance();
    // The marginal CDF takes the first height + 1 floats, and row y's own CDF starts at height + 1
    // + y * (width + 1). A 4 x 2 image needs 3 + 2 * 5 = 13 floats, with the rows starting at 3
    // and 8.
    std::vector<float> table(height + 1 + height * (width + 1));
    std::vector<double> row_weights(height);
    std::vector<double> weights(width);
    for (size_t y = 0; y < height; ++y) {
        // The angle is taken at the middle of the row, so the first and last rows keep a small
        // weight instead of the zero they would get exactly at a pole. With two rows the angles
        // are pi/4 and 3pi/4, and both sines are about 0.707.
        const double sin_theta = std::sin(kPi * (static_cast<double>(y) + 0.5) / height);
        double row_total = 0.0;
        for (size_t x = 0; x < width; ++x) {
            const float* rgb = &pixels[(y * width + x) * 3];
            const float value = luminance(radiance * glm::vec3(rgb[0], rgb[1], rgb[2]));
            // Negative radiance (a negative scale) cannot be sampled.
            weights[x] = std::isfinite(value) && value > 0.0f ? value * sin_theta : 0.0;
            row_total += weights[x];
        }
        row_weights[y] = row_total;
        // Dividing by the row's own total makes this CDF conditional on the row. The row's share
        // of the whole image enters later, through row_weights.
        write_cdf(weights, row_total, &table[height + 1 + y * (width + 1)]);
    }
    double total = 0.0;
    for (const double row : row_weights) {
        total += row;
    }
    // Written as a negation so that a NaN total is turned away along with zero. The empty result
    // makes upload_table_() decline, which leaves the light in Image mode.
    if (!(total > 0.0) || !std::isfinite(total)) {
        return {};
    }
    // This has to wait until every row is summed. Row weights 2 and 6 give 0, 0.25 and 1; a pixel
    // of weight 1 in the first row then has probability 0.25 * 1/2 = 1/8, its weight over the
    // total of 8.
    write_cdf(row_weights, total, table.data());
    return table;
}

bool EnvironmentMap::sync(const EnvironmentLight* light) {
    if (light == nullptr) {
        // Reporting no change while there is already no environment matters, because true tells
        // the caller that its accumulated image is outdated.
        if (mode_ == EnvironmentMode::None) {
            return false;
        }
        release();
        return true;
    }
    // The mode is tested as well as the stamp because release() sets the stamp to 0; without that
    // test, a light whose stamp is 0 would pass for one already synced.
    if (mode_ != EnvironmentMode::None && light->get_change_stamp() == change_stamp_) {
        return false;
    }
    release();
    // The stamp is stored before the uploads are tried, so an image that is refused is not tried
    // again each frame, only once the light's stamp changes or after a release().
    change_stamp_ = light->get_change_stamp();
    radiance_ = light->get_radiance();
    mode_ = EnvironmentMode::Uniform;
    if (light->has_image() && upload_image_(*light)) {
        mode_ = EnvironmentMode::Image;
        // The table is built only if the light asks for importance sampling and its image is
        // already on the GPU. If either this or the upload falls through, the image still shows
        // and mode_ stays at Image.
        if (light->get_importance_sampling() && upload_table_(build_sampling_table(*light))) {
            mode_ = EnvironmentMode::ImportanceImage;
        }
    }
    return true;
}

bool EnvironmentMap::upload_image_(const EnvironmentLight& light) {
    const uint32_t width = light.get_width();
    const uint32_t height = light.get_height();
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (width > static_cast<uint32_t>(max_size) || height > static_cast<uint32_t>(max_size)) {
        SLV_ERROR("Environment image of " + size_text(width, height) +
                  " exceeds the largest texture of this OpenGL (" + std::to_string(max_size) +
                  "): the environment shows its radiance alone");
        return false;
    }
    // Built with the texture class's operations (the registry's own table
    // has no RGB32F), then handed to the registry.
    Texture image;
    if (!image.create(width, height, TextureFormat::RGB32F) ||
        !image.upload(light.get_pixels().data(), width, height, TextureFormat::RGB32F)) {
        return false;
    }
    // Read texel by texel from level 0: explicit nearest filtering and a
    // single level keep the texture complete on every driver.
    image.set_filter(TextureFilter::Nearest, TextureFilter::Nearest);
    // The horizontal direction is longitude, whose left and right edges meet, so it repeats. The
    // vertical one ends at the poles and must not wrap from one to the other.
    image.set_wrap(TextureWrap::Repeat, TextureWrap::ClampToEdge);
    glBindTexture(GL_TEXTURE_2D, image.get_id());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    image_ = TextureHandle(ResourceManager::instance().adopt_texture(std::move(image)));
    return true;
}

bool EnvironmentMap::upload_table_(const std::vector<float>& table) {
    if (table.empty()) {
        return false;  // nothing bright to aim at: uniform sampling finds the same
    }
    // Kept in 64 bits to compare with the driver's signed limit. A 4096 x 2048 image makes 2049 +
    // 2048 * 4097 = 8392705 floats, or 33570820 bytes.
    const auto bytes = static_cast<GLint64>(table.size() * sizeof(float));
    GLint64 max_block = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &max_block);
    if (bytes > max_block) {
        SLV_WARN("Environment image too large to importance-sample on this OpenGL (table of " +
                 std::to_string(bytes) + " bytes, storage blocks up to " +
                 std::to_string(max_block) + "): it is sampled uniformly");
        return false;
    }
    BufferDescription desc{};
    desc.type = BufferType::Storage;
    desc.usage = BufferUsage::Static;
    desc.size = table.size() * sizeof(float);
    desc.data = table.data();
    table_ = BufferHandle(ResourceManager::instance().create_buffer(desc));
    return true;
}

void EnvironmentMap::bind(uint32_t texture_unit, uint32_t table_binding) const {
    // glBindTexture acts on the active unit, so the unit is selected first. Unit 0 is made active
    // again below, whichever unit was active before the call.
    glActiveTexture(GL_TEXTURE0 + texture_unit);
    glBindTexture(GL_TEXTURE_2D, image_.get());
    glBindSampler(texture_unit, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, table_binding, table_.get());
    // glBindBufferBase also sets the general storage buffer binding. Only that one is cleared
    // here; the indexed binding the shader reads stays.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void EnvironmentMap::set_uniforms(const Shader& shader) const {
    shader.set_uint("u_environment_mode", static_cast<uint32_t>(mode_));
    shader.set_vec3("u_environment_radiance", radiance_);
}

// Also the first step of a rebuild in sync(), which relies on the handles being empty and the
// radiance zero afterwards. With the mode back at None, the next sync() with a light rebuilds
// whatever its stamp.
void EnvironmentMap::release() {
    image_.reset();
    table_.reset();
    mode_ = EnvironmentMode::None;
    change_stamp_ = 0;
    radiance_ = glm::vec3(0.0f);
}

}  // namespace slv
