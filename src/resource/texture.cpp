/*
 * Allocates, fills, configures, binds and deletes one GL 2D texture, and decodes PNG and JPEG
 * files into it. Loading checks the header and the driver's size limit, decodes, and then goes
 * through create for storage and upload for the pixels. A nonzero id_ marks a live object: the
 * setters, upload and bind refuse to work without one. Deleting the object and resetting the
 * fields are separate steps, so that moves and release_ownership can hand the GL name on without
 * destroying it.
 */
#include "resource/texture.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "resource/image_file.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/pixel_store_alignment.h"
#include "util/process_exit.h"

namespace slv {

namespace {

// Frees stb_image's pixels on every path out of load_from_file.
struct DecodedImage {
    stbi_uc* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    // A failed decode leaves pixels null, which stbi_image_free accepts just as free does.
    ~DecodedImage() { stbi_image_free(pixels); }
};

// The largest side this driver accepts for a 2D texture.
GLint max_texture_size() {
    // If the query fails this stays 0, and load_from_file then refuses any image with a positive
    // side.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    return max_size;
}

// The decoder reports a failed allocation as a failure like any other; its
// reason tells the two apart.
bool decoder_ran_out_of_memory() {
    // stb_image keeps only its latest failure reason, so ask right after the failed decode, before
    // any other decoder call.
    const char* reason = stbi_failure_reason();
    return reason != nullptr && std::strcmp(reason, "outofmem") == 0;
}

}  // namespace

TextureExtent query_texture_extent(uint32_t texture) {
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The clamp comes before the cast because a negative value such as -1 would turn into
    // 4294967295.
    return {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
}

Texture::Texture(Texture&& other) noexcept
    : id_(other.id_),
      width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      has_mipmaps_(other.has_mipmaps_),
      bound_unit_(other.bound_unit_) {
    // Without this both objects would hold the same name and both destructors would delete it.
    other.clear_();
}

Texture& Texture::operator=(Texture&& other) noexcept {
    // On self-assignment the release below would delete the very object about to be taken over.
    if (&other == this) {
        return *this;
    }
    release();
    id_ = other.id_;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    has_mipmaps_ = other.has_mipmaps_;
    bound_unit_ = other.bound_unit_;
    other.clear_();
    return *this;
}

Texture::~Texture() { delete_object_(); }

bool Texture::create(uint32_t width, uint32_t height, TextureFormat format) {
    if (id_ != 0) {
        SLV_WARN("Texture already created, releasing old texture");
        // Must run before glGenTextures, which overwrites id_ and would lose the old name.
        delete_object_();
    }
    width_ = width;
    height_ = height;
    format_ = format;

    const GlTextureFormat gl = gl_texture_format(format_);
    // Pairs with the ProcessExit::started test in delete_object_.
    ProcessExit::watch();
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internal_format),
                 static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), 0, gl.pixel_format,
                 gl.pixel_type, nullptr);
    // GL's default minifying filter reads mip levels, and a texture with level 0 alone would be
    // incomplete under it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool Texture::upload(const void* data, uint32_t width, uint32_t height, TextureFormat format) {
    if (id_ == 0) {
        SLV_ERROR("Cannot upload to invalid texture");
        return false;
    }
    // Recreating yields a new GL name with create's default filter and wrap modes, so copies of
    // the old name and earlier settings no longer apply.
    if (width != width_ || height != height_ || format != format_) {
        SLV_WARN("Upload parameters differ from texture creation, recreating texture");
        create(width, height, format);
    }
    // GL's default row alignment is 4 bytes. A 5-pixel RGB row takes 15 bytes, so GL would step 16
    // and shift every later row.
    const GlTextureFormat gl = gl_texture_format(format_);
    // Rows of 1-, 2- and 3-channel images are tightly packed.
    const PixelStoreAlignment alignment(GL_UNPACK_ALIGNMENT);
    glBindTexture(GL_TEXTURE_2D, id_);
    // Only level 0 is written; existing mip levels keep their old contents until generate_mipmaps
    // runs again.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                    static_cast<GLsizei>(height_), gl.pixel_format, gl.pixel_type, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void Texture::set_filter(TextureFilter min, TextureFilter mag) {
    if (id_ == 0) {
        SLV_ERROR("Cannot set filter on invalid texture");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    static_cast<GLint>(gl_texture_filter(min)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    static_cast<GLint>(gl_texture_filter(mag)));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::set_wrap(TextureWrap s, TextureWrap t) {
    if (id_ == 0) {
        SLV_ERROR("Cannot set wrap mode on invalid texture");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_texture_wrap(s)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_texture_wrap(t)));
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Builds the levels from the current level 0, so call it after upload. The filter is left alone,
// and create's GL_LINEAR reads level 0 only.
void Texture::generate_mipmaps() {
    if (id_ == 0) {
        SLV_ERROR("Cannot generate mipmaps for invalid texture");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, id_);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    has_mipmaps_ = true;
}

// The image's header is checked before anything is decoded (ImageFile): the
// decoder would allocate whatever size a header declares.
bool Texture::load_from_file(const std::string& path, bool generate_mipmaps) {
    try {
        ImageFile file;
        if (!file.open(path, {ImageFormat::Png, ImageFormat::Jpeg})) {
            SLV_ERROR(file.unreadable() ? "Failed to load texture: " + path : file.failure());
            return false;
        }
        // OpenGL refuses a texture above its size limit, and the engine would
        // not notice (it queries no GL errors).
        const GLint max_size = max_texture_size();
        // Either side alone is enough to refuse: with a limit of 16384, a 20000x100 image fails.
        if (file.width() > max_size || file.height() > max_size) {
            SLV_ERROR("Image too large for a texture: " + std::to_string(file.width()) + "x" +
                      std::to_string(file.height()) + " (at most " + std::to_string(max_size) +
                      "): " + path);
            return false;
        }
        // OpenGL's first row is the bottom of the picture.
        stbi_set_flip_vertically_on_load(1);
        DecodedImage image;
        // The final 0 keeps the file's own channel count, which then selects the texture format.
        image.pixels = stbi_load_from_memory(file.data(), file.size(), &image.width, &image.height,
                                             &image.channels, 0);
        if (image.pixels == nullptr) {
            SLV_ERROR(decoder_ran_out_of_memory() ? "Out of memory decoding texture: " + path
                                                  : "Failed to load texture: " + path);
            return false;
        }
        if (image.channels < 1 || image.channels > 4) {
            SLV_ERROR("Unsupported channel count: " + std::to_string(image.channels));
            return false;
        }
        // Relies on TextureFormat's values 0 to 3 matching one to four channels: a 3-channel image
        // gives value 2.
        const auto format = static_cast<TextureFormat>(image.channels - 1);
        const auto width = static_cast<uint32_t>(image.width);
        const auto height = static_cast<uint32_t>(image.height);
        // Every check on the image comes before this call, which deletes the old texture. As
        // create stores the same size and format, upload finds no difference and does not
        // recreate.
        create(width, height, format);
        if (!upload(image.pixels, width, height, format)) {
            return false;
        }
        if (generate_mipmaps) {
            this->generate_mipmaps();
        }
        SLV_INFO("Texture loaded successfully: " + path);
        return true;
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory loading texture: " + path);
        return false;
    }
}

void Texture::bind(uint32_t unit) const {
    if (id_ == 0) {
        SLV_WARN("Attempting to bind invalid texture");
        return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, id_);
    // Only the latest unit is remembered: after bind(2) and bind(4), unbind clears unit 4 and
    // leaves unit 2 bound.
    bound_unit_ = unit;
}

// Code between bind and unbind may have made another unit active; the unit
// bind used is the one to clear, and the active unit stays as it is.
void Texture::unbind() const {
    if (bound_unit_ == kNoUnit) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    GLint active = GL_TEXTURE0;
    // GL reports the active unit as an enum, so it goes back to glActiveTexture without adding
    // GL_TEXTURE0. After bind(3) and a switch to unit 5, this clears unit 3 and returns to 5.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + bound_unit_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(static_cast<GLenum>(active));
}

void Texture::release() {
    // Deletion needs id_, so it comes before clear_, which resets the fields delete_object_ leaves
    // alone.
    delete_object_();
    clear_();
}

uint32_t Texture::release_ownership() {
    const uint32_t id = id_;
    clear_();
    return id;
}

// Once the process exits the object is left to the driver (util/process_exit.h).
void Texture::delete_object_() {
    if (id_ != 0 && !ProcessExit::started()) {
        glDeleteTextures(1, &id_);
    }
    // Reset even when the GL call was skipped, so a repeated call does nothing.
    id_ = 0;
    has_mipmaps_ = false;
}

// Deletes nothing: call it only once the name has been deleted or passed to another owner. format_
// keeps its last value.
void Texture::clear_() {
    id_ = 0;
    width_ = 0;
    height_ = 0;
    has_mipmaps_ = false;
    bound_unit_ = kNoUnit;
}

}  // namespace slv
