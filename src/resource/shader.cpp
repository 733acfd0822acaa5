// One linked program: its sources read and expanded (#include, the #line
// numbering, the limits on files and includes), compiled and linked with
// their logs, and the uniform cache. Over 400 lines because the expansion and
// the build share the private state the class's interface names; each step
// is a short function of its own.
#include "resource/shader.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <sstream>

#include <glm/gtc/type_ptr.hpp>

#include "util/file_contents.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/math_utils.h"
#include "util/process_exit.h"

namespace slv {

namespace {

constexpr const char* kIncludeDirective = "#include";
constexpr GLsizei kInfoLogSize = 512;

const char* stage_name(uint32_t stage) {
    switch (stage) {
        case GL_VERTEX_SHADER:
            return "VERTEX";
        case GL_FRAGMENT_SHADER:
            return "FRAGMENT";
        default:
            return "COMPUTE";
    }
}

// A path's directory part: everything before its last '/' or '\\'. A bare
// file name resolves its includes against the current directory.
std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The name the include chain compares, so that "a/../b.glsl" and "b.glsl"
// count as one file.
std::string canonical_name(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// The file name of an include directive, or false when the line is no
// directive (leading blanks and tabs allowed, the name in double quotes).
bool parse_include(const std::string& line, std::string& file_name) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 8, kIncludeDirective) != 0) {
        return false;
    }
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || open == close) {
        return false;
    }
    file_name = line.substr(open + 1, close - open - 1);
    return true;
}

// Drivers end their logs with a newline; without it the log line stays one line.
std::string trimmed_log(const char* log) {
    std::string text(log);
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

std::string join_chain(const std::vector<std::string>& chain, const std::string& last) {
    std::string text;
    for (const std::string& file : chain) {
        text += file + " -> ";
    }
    return text + last;
}

// Which file each source-string number of a compiler message is.
std::string describe_sources(const std::vector<std::string>& files) {
    std::string text;
    for (size_t number = 0; number < files.size(); ++number) {
        text += (number == 0 ? " (sources: " : ", ") + std::to_string(number) + " " + files[number];
    }
    return files.empty() ? text : text + ")";
}

// A `#version` directive (blanks allowed around the hash sign); sets
// `old_line_rule` for desktop GLSL before 3.30, where `#line N` names the
// line before the next one instead of the next one itself.
bool parse_version(const std::string& line, bool& old_line_rule) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return false;
    }
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "version") != 0) {
        return false;
    }
    std::istringstream words(line.substr(at + 7));
    int number = 0;
    std::string profile;
    words >> number >> profile;
    // GLSL ES, "#version 100" included, always numbers the next line.
    old_line_rule = number < 330 && number != 100 && profile != "es";
    return true;
}

}  // namespace

// One program's include expansion: the text so far, the files behind its
// source-string numbers, and how the compiler will number its next line.
struct Shader::Expansion {
    std::string root_path;
    std::string text;
    SourceFiles files;                       // by source number, as the directives named them
    std::vector<std::string> canonical;      // by source number
    std::vector<std::string> include_chain;  // canonical paths of the files being expanded
    size_t includes = 0;                     // directives followed so far
    uint32_t next_source = 0;
    uint32_t next_line = 1;
    // `#line` must not come before #version, so numbering starts after it.
    bool numbering = false;
    bool old_line_rule = false;
    // Macros defined right after #version (load_compute with defines).
    std::vector<std::string> defines;

    // Appends line `line` of source `source`, after a `#line` directive
    // when the compiler would otherwise number it differently.
    void append_line(uint32_t source, uint32_t line, const std::string& content) {
        if (numbering && (source != next_source || line != next_line)) {
            text += "#line " + std::to_string(old_line_rule ? line - 1 : line) + " " +
                    std::to_string(source) + "\n";
            next_source = source;
            next_line = line;
        }
        text += content + "\n";
        ++next_line;
        if (!numbering) {
            numbering = parse_version(content, old_line_rule);
            if (numbering && !defines.empty()) {
                for (const std::string& name : defines) {
                    text += "#define " + name + "\n";
                }
                // No source has this number: the next line restates its own.
                next_source = UINT32_MAX;
            }
        }
    }

    // The empty line after an included file: numbered as whatever comes.
    void append_filler() {
        text += "\n";
        ++next_line;
    }

    uint32_t source_number(const std::string& canonical_path, const std::string& path) {
        const auto known = std::find(canonical.begin(), canonical.end(), canonical_path);
        if (known != canonical.end()) {
            return static_cast<uint32_t>(known - canonical.begin());
        }
        canonical.push_back(canonical_path);
        files.push_back(path);
        return static_cast<uint32_t>(files.size() - 1);
    }

    bool in_chain(const std::string& canonical_path) const {
        return std::find(include_chain.begin(), include_chain.end(), canonical_path) !=
               include_chain.end();
    }
};

Shader::Shader(Shader&& other) noexcept
    : program_(other.program_), uniform_locations_(std::move(other.uniform_locations_)) {
    other.program_ = 0;
    other.uniform_locations_.clear();
}

Shader& Shader::operator=(Shader&& other) noexcept {
    if (&other == this) {
        return *this;
    }
    release();
    program_ = other.program_;
    uniform_locations_ = std::move(other.uniform_locations_);
    other.program_ = 0;
    other.uniform_locations_.clear();
    return *this;
}

// Once the process exits the program is left to the driver (util/process_exit.h).
Shader::~Shader() {
    if (program_ != 0 && !ProcessExit::started()) {
        glDeleteProgram(program_);
    }
}

// Out of memory while reading or expanding (a huge tree of includes) is a
// failed load like any other.
bool Shader::load(const std::string& vertex_path, const std::string& fragment_path) {
    try {
        const std::string vertex_text = read_file_(vertex_path);
        const std::string fragment_text = read_file_(fragment_path);
        if (vertex_text.empty() || fragment_text.empty()) {
            SLV_ERROR("Failed to read shader files");
            return false;
        }
        Expansion vertex;
        Expansion fragment;
        if (!expand_(vertex_text, vertex_path, vertex) ||
            !expand_(fragment_text, fragment_path, fragment)) {
            return false;
        }
        return compile_raster_(vertex.text, fragment.text, vertex.files, fragment.files);
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory loading shader: " + vertex_path + ", " + fragment_path);
        return false;
    }
}

bool Shader::load_compute(const std::string& path) { return load_compute(path, {}); }

bool Shader::load_compute(const std::string& path, const std::vector<std::string>& defines) {
    try {
        const std::string text = read_file_(path);
        if (text.empty()) {
            SLV_ERROR("Failed to read compute shader file");
            return false;
        }
        Expansion expansion;
        expansion.defines = defines;
        if (!expand_(text, path, expansion)) {
            return false;
        }
        return compile_compute_(expansion.text, expansion.files);
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory loading shader: " + path);
        return false;
    }
}

bool Shader::preprocess_file(const std::string& path, std::string& source) const {
    try {
        const std::string text = read_file_(path);
        if (text.empty()) {
            SLV_ERROR("Failed to read shader file: " + path);
            return false;
        }
        Expansion expansion;
        if (!expand_(text, path, expansion)) {
            return false;
        }
        source = std::move(expansion.text);
        return true;
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory loading shader: " + path);
        return false;
    }
}

bool Shader::expand_(const std::string& text, const std::string& path, Expansion& expansion) const {
    expansion.root_path = path;
    const uint32_t root = expansion.source_number(canonical_name(path), path);
    expansion.include_chain.push_back(expansion.canonical[root]);
    return process_includes_(text, directory_of(path), root, expansion);
}

bool Shader::compile(const std::string& vertex_source, const std::string& fragment_source) {
    return compile_raster_(vertex_source, fragment_source, {}, {});
}

bool Shader::compile_compute(const std::string& source) { return compile_compute_(source, {}); }

bool Shader::compile_raster_(const std::string& vertex_source, const std::string& fragment_source,
                             const SourceFiles& vertex_files, const SourceFiles& fragment_files) {
    const GLuint vertex = compile_shader_(vertex_source, GL_VERTEX_SHADER, vertex_files);
    if (vertex == 0) {
        return false;
    }
    const GLuint fragment = compile_shader_(fragment_source, GL_FRAGMENT_SHADER, fragment_files);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return false;
    }
    const uint32_t shaders[] = {vertex, fragment};
    const bool linked = link_program_(shaders, 2);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return linked;
}

bool Shader::compile_compute_(const std::string& source, const SourceFiles& files) {
    const GLuint compute = compile_shader_(source, GL_COMPUTE_SHADER, files);
    if (compute == 0) {
        return false;
    }
    const bool linked = link_program_(&compute, 1);
    glDeleteShader(compute);
    return linked;
}

void Shader::use() const {
    if (program_ != 0) {
        glUseProgram(program_);
    }
}

void Shader::release() {
    if (program_ != 0 && !ProcessExit::started()) {
        glDeleteProgram(program_);
    }
    program_ = 0;
    uniform_locations_.clear();
}

// A location of -1 would be ignored by OpenGL anyway; skipping the call also
// keeps a setter on an empty shader free of GL errors.
void Shader::set_bool(const std::string& name, bool value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform1i(location, value ? 1 : 0);
    }
}

void Shader::set_int(const std::string& name, int32_t value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform1i(location, value);
    }
}

void Shader::set_uint(const std::string& name, uint32_t value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform1ui(location, value);
    }
}

void Shader::set_float(const std::string& name, float value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform1f(location, value);
    }
}

void Shader::set_vec2(const std::string& name, const glm::vec2& value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform2fv(location, 1, glm::value_ptr(value));
    }
}

void Shader::set_vec3(const std::string& name, const glm::vec3& value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform3fv(location, 1, glm::value_ptr(value));
    }
}

void Shader::set_vec4(const std::string& name, const glm::vec4& value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniform4fv(location, 1, glm::value_ptr(value));
    }
}

void Shader::set_mat3(const std::string& name, const glm::mat3& value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniformMatrix3fv(location, 1, GL_FALSE, glm::value_ptr(value));
    }
}

void Shader::set_mat4(const std::string& name, const glm::mat4& value) const {
    const GLint location = get_uniform_location_(name);
    if (location != -1) {
        glUniformMatrix4fv(location, 1, GL_FALSE, MathUtils::value_ptr(value));
    }
}

uint32_t Shader::compile_shader_(const std::string& source, uint32_t stage,
                                 const SourceFiles& files) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);

    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) {
        return shader;
    }
    char log[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize, nullptr, log);
    SLV_ERROR(std::string("Shader compilation failed (") + stage_name(stage) +
              "): " + trimmed_log(log) + describe_sources(files));
    glDeleteShader(shader);
    return 0;
}

// Links into a new program. Only a program that linked replaces the one the
// shader may already hold (whose cached locations then no longer apply); a
// failed link leaves the shader exactly as it was.
bool Shader::link_program_(const uint32_t* shaders, int count) {
    ProcessExit::watch();
    const GLuint program = glCreateProgram();
    for (int i = 0; i < count; ++i) {
        glAttachShader(program, shaders[i]);
    }
    glLinkProgram(program);

    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[kInfoLogSize] = {};
        glGetProgramInfoLog(program, kInfoLogSize, nullptr, log);
        SLV_ERROR("Shader linking failed: " + trimmed_log(log));
        glDeleteProgram(program);
        return false;
    }
    release();
    program_ = program;
    return true;
}

int32_t Shader::get_uniform_location_(const std::string& name) const {
    const auto cached = uniform_locations_.find(name);
    if (cached != uniform_locations_.end()) {
        return cached->second;
    }
    // An empty shader has no uniforms; asking OpenGL about program 0 is an error.
    const GLint location = program_ != 0 ? glGetUniformLocation(program_, name.c_str()) : -1;
    uniform_locations_.emplace(name, location);
    if (location == -1) {
        SLV_WARN("Uniform '" + name + "' not found in shader");
    }
    return location;
}

std::string Shader::read_file_(const std::string& path) const {
    FileContents file = FileContents::read(path, kMaxFileBytes);
    if (!file.ok()) {
        SLV_ERROR(file.status() == FileContents::Status::CannotOpen ? "Failed to open file: " + path
                                                                    : file.describe_failure(path));
        return {};
    }
    return file.take_bytes();
}

bool Shader::process_includes_(const std::string& source, const std::string& base_directory,
                               uint32_t source_number, Expansion& expansion) const {
    size_t line_start = 0;
    // Checked before every line and once after the last.
    for (uint32_t line_number = 1;; ++line_number) {
        if (expansion.text.size() > kMaxExpandedBytes) {
            SLV_ERROR("Expanded shader too large: more than " + std::to_string(kMaxExpandedBytes) +
                      " bytes from " + expansion.root_path);
            return false;
        }
        if (line_start >= source.size()) {
            return true;
        }
        size_t line_end = source.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = source.size();
        }
        const std::string line = source.substr(line_start, line_end - line_start);
        line_start = line_end + 1;

        std::string file_name;
        if (!parse_include(line, file_name)) {
            expansion.append_line(source_number, line_number, line);
            continue;
        }
        if (++expansion.includes > kMaxIncludes) {
            SLV_ERROR("Too many includes: more than " + std::to_string(kMaxIncludes) +
                      " expanding " + expansion.root_path);
            return false;
        }
        const std::string path = base_directory + "/" + file_name;
        const std::string canonical = canonical_name(path);
        if (expansion.in_chain(canonical)) {
            SLV_ERROR("Include cycle: " + join_chain(expansion.include_chain, canonical));
            return false;
        }
        const std::string contents = read_file_(path);
        if (contents.empty()) {
            SLV_WARN("Include file not found or empty: " + path);
            continue;
        }
        expansion.include_chain.push_back(canonical);
        const bool expanded = process_includes_(
            contents, directory_of(path), expansion.source_number(canonical, path), expansion);
        expansion.include_chain.pop_back();
        if (!expanded) {
            return false;
        }
        expansion.append_filler();
    }
}

}  // namespace slv
