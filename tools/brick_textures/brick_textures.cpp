// Writes the brick material of brickroom: albedo, tangent-space normal (+Y up,
// the OpenGL convention), roughness and ambient occlusion, 1024 x 1024 JPEGs.
//
//   slv_brick_textures OUTPUT_DIR
//
// The pattern is a running bond of 4 bricks per row and 16 rows, so the maps
// tile seamlessly under repeat wrapping. Everything derives from integer
// hashes, so the same build writes the same bytes on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace {

constexpr int kSize = 1024;
constexpr int kBricksPerRow = 4;
constexpr int kRows = 16;
constexpr float kBrickWidth = static_cast<float>(kSize) / kBricksPerRow;  // 256 px
constexpr float kBrickHeight = static_cast<float>(kSize) / kRows;         // 64 px
constexpr float kMortarHalfWidth = 4.5f;  // px from the joint centre line to a brick edge
constexpr float kBevel = 5.0f;            // px over which a brick edge rounds off
constexpr float kNormalStrength = 2.5f;   // height units per pixel slope -> normal tilt
constexpr int kJpegQuality = 92;

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

float hash01(int a, int b, int seed) {
    uint32_t h = hash(static_cast<uint32_t>(a) * 73856093u ^ static_cast<uint32_t>(b) * 19349663u ^
                      static_cast<uint32_t>(seed) * 83492791u);
    return static_cast<float>(h & 0xffffffu) / static_cast<float>(0xffffff);
}

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise with lattice period `period` (in cells), so it tiles over the image.
float value_noise(float x, float y, int period, int seed) {
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(y));
    float fx = smooth(x - static_cast<float>(x0));
    float fy = smooth(y - static_cast<float>(y0));
    auto at = [&](int i, int j) {
        return hash01(((i % period) + period) % period, ((j % period) + period) % period, seed);
    };
    float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Fractal noise in [0, 1]; `cells` lattice cells across the image at the base octave.
float fbm(int px, int py, int cells, int octaves, int seed) {
    float sum = 0.0f;
    float amplitude = 0.5f;
    float norm = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        float scale = static_cast<float>(cells) / kSize;
        sum += amplitude * value_noise(static_cast<float>(px) * scale,
                                       static_cast<float>(py) * scale, cells, seed + o);
        norm += amplitude;
        amplitude *= 0.5f;
        cells *= 2;
    }
    return sum / norm;
}

// Where a pixel falls in the running bond: which brick, and how far it is from
// the nearest joint centre line.
struct BrickSample {
    int column;
    int row;
    float edge_distance;  // px to the nearest joint centre line
};

BrickSample locate(int px, int py) {
    float y = static_cast<float>(py) + 0.5f;
    int row = static_cast<int>(y / kBrickHeight);
    // Every other row is shifted by half a brick (running bond).
    float shift = (row % 2 == 1) ? kBrickWidth * 0.5f : 0.0f;
    float x = std::fmod(static_cast<float>(px) + 0.5f + shift, static_cast<float>(kSize));
    int column = static_cast<int>(x / kBrickWidth);
    float local_x = x - static_cast<float>(column) * kBrickWidth;
    float local_y = y - static_cast<float>(row) * kBrickHeight;
    float dx = std::min(local_x, kBrickWidth - local_x);
    float dy = std::min(local_y, kBrickHeight - local_y);
    return {column, row, std::min(dx, dy)};
}

struct Maps {
    std::vector<float> height;    // 0 in the joints, about 1 on brick faces
    std::vector<float> mortar;    // 1 in the joints, 0 on bricks (soft edge)
    std::vector<uint8_t> albedo;  // RGB
    std::vector<uint8_t> normal;  // RGB
    std::vector<uint8_t> roughness;
    std::vector<uint8_t> ao;
};

uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

float brick_shape(float edge_distance) {
    return smooth(std::clamp((edge_distance - kMortarHalfWidth) / kBevel, 0.0f, 1.0f));
}

void build_height(Maps& maps) {
    maps.height.resize(kSize * kSize);
    maps.mortar.resize(kSize * kSize);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            BrickSample b = locate(px, py);
            float shape = brick_shape(b.edge_distance);
            // Chipped edges: noise eats into the bevel of each brick.
            float chip = fbm(px, py, 32, 3, 11);
            float face = 0.85f + 0.15f * fbm(px, py, 64, 4, 17);
            float tilt = (hash01(b.column, b.row, 5) - 0.5f) * 0.08f;
            float brick = std::clamp(shape * 1.4f - (1.0f - chip) * 0.4f, 0.0f, 1.0f);
            float mortar_grain = 0.12f * fbm(px, py, 128, 3, 23);
            size_t i = static_cast<size_t>(py) * kSize + px;
            maps.height[i] = brick * (face + tilt) + (1.0f - brick) * mortar_grain;
            maps.mortar[i] = 1.0f - brick;
        }
    }
}

float height_at(const Maps& maps, int px, int py) {
    px = (px + kSize) % kSize;  // the maps tile, so gradients wrap too
    py = (py + kSize) % kSize;
    return maps.height[static_cast<size_t>(py) * kSize + px];
}

void build_albedo(Maps& maps) {
    maps.albedo.resize(kSize * kSize * 3);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            BrickSample b = locate(px, py);
            size_t i = static_cast<size_t>(py) * kSize + px;
            // Per-brick hue and darkness: fired clay from orange-red to dark brown.
            float tone = hash01(b.column, b.row, 1);
            float burn = hash01(b.column, b.row, 2);
            float r = 0.45f + 0.25f * tone;
            float g = 0.18f + 0.12f * tone;
            float bl = 0.14f + 0.05f * tone;
            float dark = 1.0f - 0.5f * burn * burn;
            float speckle = 0.75f + 0.5f * fbm(px, py, 128, 4, 31);
            float blotch = 0.85f + 0.3f * fbm(px, py, 16, 3, 37);
            float brick_r = r * dark * speckle * blotch;
            float brick_g = g * dark * speckle * blotch;
            float brick_b = bl * dark * speckle * blotch;
            float m_grain = 0.85f + 0.3f * fbm(px, py, 256, 2, 41);
            float mortar_r = 0.62f * m_grain, mortar_g = 0.58f * m_grain,
                  mortar_b = 0.52f * m_grain;
            float m = maps.mortar[i];
            maps.albedo[i * 3 + 0] = to_byte(brick_r + (mortar_r - brick_r) * m);
            maps.albedo[i * 3 + 1] = to_byte(brick_g + (mortar_g - brick_g) * m);
            maps.albedo[i * 3 + 2] = to_byte(brick_b + (mortar_b - brick_b) * m);
        }
    }
}

// Tangent-space normals from the height gradient. Image rows run top to bottom
// while texture v runs bottom to top, so +Y (green) points up the picture.
void build_normal(Maps& maps) {
    maps.normal.resize(kSize * kSize * 3);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            float dh_du = (height_at(maps, px + 1, py) - height_at(maps, px - 1, py)) * 0.5f;
            float dh_dv = (height_at(maps, px, py - 1) - height_at(maps, px, py + 1)) * 0.5f;
            float nx = -dh_du * kNormalStrength;
            float ny = -dh_dv * kNormalStrength;
            float nz = 1.0f;
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            size_t i = (static_cast<size_t>(py) * kSize + px) * 3;
            maps.normal[i + 0] = to_byte(nx / len * 0.5f + 0.5f);
            maps.normal[i + 1] = to_byte(ny / len * 0.5f + 0.5f);
            maps.normal[i + 2] = to_byte(nz / len * 0.5f + 0.5f);
        }
    }
}

void build_roughness_and_ao(Maps& maps) {
    maps.roughness.resize(kSize * kSize);
    maps.ao.resize(kSize * kSize);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            BrickSample b = locate(px, py);
            size_t i = static_cast<size_t>(py) * kSize + px;
            float m = maps.mortar[i];
            float brick_rough = 0.72f + 0.12f * hash01(b.column, b.row, 3) +
                                0.12f * (fbm(px, py, 64, 3, 43) - 0.5f);
            maps.roughness[i] = to_byte(brick_rough + (0.95f - brick_rough) * m);
            // Occlusion grows towards the bottom of the joints; brick faces
            // keep a faint cavity term from their own height noise.
            float groove = std::clamp(b.edge_distance / (kMortarHalfWidth + kBevel), 0.0f, 1.0f);
            float cavity = 1.0f - 0.25f * (1.0f - fbm(px, py, 64, 4, 17));
            float occlusion = (0.45f + 0.55f * smooth(groove)) * (0.85f + 0.15f * cavity);
            maps.ao[i] = to_byte(occlusion);
        }
    }
}

// stb's JPEG writer always stores YCbCr, so the grey maps decode as three equal
// channels (RGB8); the engine reads roughness and occlusion from red.
bool write_jpeg(const std::string& path, int channels, const std::vector<uint8_t>& pixels) {
    if (stbi_write_jpg(path.c_str(), kSize, kSize, channels, pixels.data(), kJpegQuality) == 0) {
        std::fprintf(stderr, "slv_brick_textures: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: slv_brick_textures OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    Maps maps;
    build_height(maps);
    build_albedo(maps);
    build_normal(maps);
    build_roughness_and_ao(maps);
    const std::string prefix = dir + "/Bricks092_1K-JPG_";
    bool ok = write_jpeg(prefix + "Color.jpg", 3, maps.albedo) &&
              write_jpeg(prefix + "NormalGL.jpg", 3, maps.normal) &&
              write_jpeg(prefix + "Roughness.jpg", 1, maps.roughness) &&
              write_jpeg(prefix + "AmbientOcclusion.jpg", 1, maps.ao);
    return ok ? 0 : 1;
}
