#include "resource/shader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/gtc/type_ptr.hpp>

#include "util/gl.h"
#include "util/logger.h"
#include "util/math_utils.h"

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

}  // namespace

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

Shader::~Shader() {
    if (program_ != 0) {
        glDeleteProgram(program_);
    }
}

bool Shader::load(const std::string& vertex_path, const std::string& fragment_path) {
    const std::string vertex_text = read_file_(vertex_path);
    const std::string fragment_text = read_file_(fragment_path);
    if (vertex_text.empty() || fragment_text.empty()) {
        SLV_ERROR("Failed to read shader files");
        return false;
    }
    std::string vertex_source;
    std::string fragment_source;
    if (!expand_(vertex_text, vertex_path, vertex_source) ||
        !expand_(fragment_text, fragment_path, fragment_source)) {
        return false;
    }
    return compile(vertex_source, fragment_source);
}

bool Shader::load_compute(const std::string& path) {
    const std::string text = read_file_(path);
    if (text.empty()) {
        SLV_ERROR("Failed to read compute shader file");
        return false;
    }
    std::string source;
    if (!expand_(text, path, source)) {
        return false;
    }
    return compile_compute(source);
}

bool Shader::preprocess_file(const std::string& path, std::string& source) const {
    const std::string text = read_file_(path);
    if (text.empty()) {
        SLV_ERROR("Failed to read shader file: " + path);
        return false;
    }
    source.clear();
    return expand_(text, path, source);
}

bool Shader::expand_(const std::string& text, const std::string& path, std::string& source) const {
    std::vector<std::string> include_chain{canonical_name(path)};
    return process_includes_(text, directory_of(path), include_chain, source);
}

bool Shader::compile(const std::string& vertex_source, const std::string& fragment_source) {
    const GLuint vertex = compile_shader_(vertex_source, GL_VERTEX_SHADER);
    if (vertex == 0) {
        return false;
    }
    const GLuint fragment = compile_shader_(fragment_source, GL_FRAGMENT_SHADER);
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

bool Shader::compile_compute(const std::string& source) {
    const GLuint compute = compile_shader_(source, GL_COMPUTE_SHADER);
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
    if (program_ != 0) {
        glDeleteProgram(program_);
        program_ = 0;
    }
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

uint32_t Shader::compile_shader_(const std::string& source, uint32_t stage) {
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
              "): " + trimmed_log(log));
    glDeleteShader(shader);
    return 0;
}

// Links into a new program. Only a program that linked replaces the one the
// shader may already hold (whose cached locations then no longer apply); a
// failed link leaves the shader exactly as it was.
bool Shader::link_program_(const uint32_t* shaders, int count) {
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
    std::ifstream file(path);
    if (!file.is_open()) {
        SLV_ERROR("Failed to open file: " + path);
        return {};
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool Shader::process_includes_(const std::string& source, const std::string& base_directory,
                               std::vector<std::string>& include_chain, std::string& result) const {
    size_t line_start = 0;
    while (line_start < source.size()) {
        size_t line_end = source.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = source.size();
        }
        const std::string line = source.substr(line_start, line_end - line_start);
        line_start = line_end + 1;

        std::string file_name;
        if (!parse_include(line, file_name)) {
            result += line + "\n";
            continue;
        }
        const std::string path = base_directory + "/" + file_name;
        const std::string canonical = canonical_name(path);
        for (const std::string& open_file : include_chain) {
            if (open_file == canonical) {
                SLV_ERROR("Include cycle: " + join_chain(include_chain, canonical));
                return false;
            }
        }
        const std::string contents = read_file_(path);
        if (contents.empty()) {
            SLV_WARN("Include file not found or empty: " + path);
            continue;
        }
        include_chain.push_back(canonical);
        const bool expanded =
            process_includes_(contents, directory_of(path), include_chain, result);
        include_chain.pop_back();
        if (!expanded) {
            return false;
        }
        result += "\n";
    }
    return true;
}

}  // namespace slv
