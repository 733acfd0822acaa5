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
//
// The expanded text numbers its lines for the compiler: after the #version
// line, `#line` directives give every file its own source-string number (0
// for the file loaded, then each included file in the order it is first
// included) and its own line numbers, so a compiler message such as
// "2:14(3): error" means line 14 of source 2. A failed compile lists which
// number is which file.
class Shader {
  public:
    // What loading reads, so that a broken or hostile shader tree costs
    // neither unbounded memory nor time: every file, loaded or included, is a
    // regular file of at most kMaxFileBytes; expanding one program follows at
    // most kMaxIncludes include directives (a file that includes the next one
    // twice, 24 deep, would expand to 2^24 copies) and yields at most
    // kMaxExpandedBytes. The built-in programs need ten includes and 50 KiB.
    static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;
    static constexpr size_t kMaxIncludes = 1024;
    static constexpr size_t kMaxExpandedBytes = size_t{4} << 20;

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
    // The same with each of `defines` (a macro name, or a name and its value)
    // defined right after the file's #version line: one source, several
    // programs.
    bool load_compute(const std::string& path, const std::vector<std::string>& defines);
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
    // The state of one program's include expansion (defined in shader.cpp).
    struct Expansion;
    using SourceFiles = std::vector<std::string>;

    // `files` names the source-string numbers for the failure message (empty
    // for sources that did not come from files).
    uint32_t compile_shader_(const std::string& source, uint32_t stage, const SourceFiles& files);
    bool compile_raster_(const std::string& vertex_source, const std::string& fragment_source,
                         const SourceFiles& vertex_files, const SourceFiles& fragment_files);
    bool compile_compute_(const std::string& source, const SourceFiles& files);
    bool link_program_(const uint32_t* shaders, int count);
    int32_t get_uniform_location_(const std::string& name) const;
    std::string read_file_(const std::string& path) const;
    // Expands the includes of `source`, the text of source-string number
    // `source_number`, into `expansion`; false (after one error line) when a
    // file includes itself directly or through others, or a limit is reached.
    bool process_includes_(const std::string& source, const std::string& base_directory,
                           uint32_t source_number, Expansion& expansion) const;
    // Expands the text of the file at `path` (the root of the include chain).
    bool expand_(const std::string& text, const std::string& path, Expansion& expansion) const;

    uint32_t program_ = 0;
    mutable std::unordered_map<std::string, int32_t> uniform_locations_;
};

}  // namespace slv
