#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

namespace slv {

// Owns one linked GL program: a vertex and fragment pair or one compute
// shader. Sources are read from disk with `#include "file"` expansion
// relative to the including file. Uniforms are set by name through a cache
// of locations, so a missing uniform is warned about once per shader.
// Move-only; a moved-from shader is empty.
class Shader {
  public:
    Shader() = default;
    Shader(Shader&& other) noexcept;
    Shader& operator=(Shader&& other) noexcept;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ~Shader();

    // Each of these replaces a program the shader already holds only when the
    // new one links; on failure the old program and its cache stay as they were.
    bool load(const std::string& vertex_path, const std::string& fragment_path);
    bool load_compute(const std::string& path);
    bool compile(const std::string& vertex_source, const std::string& fragment_source);
    bool compile_compute(const std::string& source);

    // Reads a shader file and expands its includes exactly as load does, for
    // tools and tests that want to see the text the compiler gets. False when
    // the file is unreadable or empty or its includes form a cycle.
    bool preprocess_file(const std::string& path, std::string& source) const;

    void use() const;
    void release();

    // Setters write to the program current in the context: call use() first.
    void set_bool(const std::string& name, bool value) const;
    void set_int(const std::string& name, int32_t value) const;
    void set_uint(const std::string& name, uint32_t value) const;
    void set_float(const std::string& name, float value) const;
    void set_vec2(const std::string& name, const glm::vec2& value) const;
    void set_vec3(const std::string& name, const glm::vec3& value) const;
    void set_vec4(const std::string& name, const glm::vec4& value) const;
    void set_mat3(const std::string& name, const glm::mat3& value) const;
    void set_mat4(const std::string& name, const glm::mat4& value) const;

    uint32_t get_program() const { return program_; }
    bool is_valid() const { return program_ != 0; }

  private:
    uint32_t compile_shader_(const std::string& source, uint32_t stage);
    bool link_program_(const uint32_t* shaders, int count);
    int32_t get_uniform_location_(const std::string& name) const;
    std::string read_file_(const std::string& path) const;
    // Expands the includes of `source`; false (after one error line) when a
    // file includes itself directly or through others. `include_chain` holds
    // the canonical paths of the files being expanded, outermost first.
    bool process_includes_(const std::string& source, const std::string& base_directory,
                           std::vector<std::string>& include_chain, std::string& result) const;
    // Expands the text of the file at `path` (the root of the include chain).
    bool expand_(const std::string& text, const std::string& path, std::string& source) const;

    uint32_t program_ = 0;
    mutable std::unordered_map<std::string, int32_t> uniform_locations_;
};

}  // namespace slv
