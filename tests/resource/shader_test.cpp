// Every case of the shader class: compile and link logs, include expansion
// with its #line numbering and limits, uniforms; over 400 lines because they
// are one class's contract.
#include "resource/shader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "resource/resource_gl_test.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

// The wrapper owns one GL program. A copy would share the name, and the first of the two to be
// destroyed would delete the program under the other.
static_assert(!std::is_copy_constructible_v<Shader> && !std::is_copy_assignable_v<Shader>);
static_assert(std::is_nothrow_move_constructible_v<Shader> &&
              std::is_nothrow_move_assignable_v<Shader>);

using ShaderTest = ResourceGlTest;

constexpr const char* kVertex = R"(#version 430 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_model;
void main() { gl_Position = u_model * vec4(a_position, 1.0); }
)";

constexpr const char* kFragment = R"(#version 430 core
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

// Every setter's uniform contributes to the output, so none is optimised away.
constexpr const char* kAllUniforms = R"(#version 430 core
layout(local_size_x = 1) in;
uniform bool u_bool;
uniform int u_int;
uniform uint u_uint;
uniform float u_float;
uniform vec2 u_vec2;
uniform vec3 u_vec3;
uniform vec4 u_vec4;
uniform mat3 u_mat3;
uniform mat4 u_mat4;
layout(std430, binding = 0) buffer Result { float result[]; };
void main() {
    result[0] = float(u_bool) + float(u_int) + float(u_uint) + u_float + u_vec2.y + u_vec3.z +
                u_vec4.w + u_mat3[2][1] + u_mat4[3][2];
}
)";

// The reload test relies on u_scale being here and absent from the raster pair above.
constexpr const char* kMinimalCompute = R"(#version 430 core
layout(local_size_x = 1) in;
uniform float u_scale;
layout(std430, binding = 0) buffer Result { float result[]; };
void main() { result[0] = u_scale; }
)";

GLint current_program() {
    // Starts at -1 so that a failed query is not mistaken for 0, which means no program is bound.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps "\n" and "\r\n" as given, which the byte-for-byte expansion cases depend
    // on. The temporary stream closes at the end of this statement, so the text is on disk before
    // the caller loads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ShaderTest, CompilesAndLinksBothKindsOfProgram) {
    Shader raster;
    ASSERT_TRUE(raster.compile(kVertex, kFragment));
    EXPECT_NE(raster.get_program(), 0u);
    Shader compute;
    ASSERT_TRUE(compute.compile_compute(kMinimalCompute));
    compute.use();
    EXPECT_EQ(current_program(), static_cast<GLint>(compute.get_program()));
    // A program that is current when deleted is just flagged for deletion, so it is unbound before
    // the wrapper's destructor runs.
    glUseProgram(0);
}

TEST_F(ShaderTest, SettersWriteTheirValuesToTheCurrentProgram) {
    Shader shader;
    ASSERT_TRUE(shader.compile_compute(kAllUniforms));
    const GLuint program = shader.get_program();
    const auto location = [&](const char* name) { return glGetUniformLocation(program, name); };
    shader.use();
    // Capture starts before the first setter, so a single uniform name that failed to resolve
    // would leave a line and fail the emptiness check below.
    LogCapture log;
    shader.set_bool("u_bool", true);
    shader.set_int("u_int", -7);
    // Above 2147483647, the largest signed 32-bit value, so it survives only if it is handled as
    // unsigned all the way.
    shader.set_uint("u_uint", 4000000000u);
    shader.set_float("u_float", 2.5f);
    shader.set_vec2("u_vec2", {1, 2});
    shader.set_vec3("u_vec3", {3, 4, 5});
    shader.set_vec4("u_vec4", {6, 7, 8, 9});
    glm::mat3 mat3(0.0f);
    mat3[2][1] = 11.0f;  // column 2, row 1: no transpose on the way
    shader.set_mat3("u_mat3", mat3);
    glm::mat4 mat4(0.0f);
    mat4[3][2] = 13.0f;
    shader.set_mat4("u_mat4", mat4);
    EXPECT_TRUE(log.lines().empty());

    GLint integer = 0;
    glGetUniformiv(program, location("u_bool"), &integer);
    EXPECT_EQ(integer, 1);
    glGetUniformiv(program, location("u_int"), &integer);
    EXPECT_EQ(integer, -7);
    GLuint unsigned_value = 0;
    glGetUniformuiv(program, location("u_uint"), &unsigned_value);
    EXPECT_EQ(unsigned_value, 4000000000u);
    // Sixteen floats hold the largest value read, a mat4. The array is reused, so each check looks
    // just at elements the query before it has written.
    float floats[16] = {};
    glGetUniformfv(program, location("u_float"), floats);
    EXPECT_EQ(floats[0], 2.5f);
    glGetUniformfv(program, location("u_vec2"), floats);
    EXPECT_EQ(glm::vec2(floats[0], floats[1]), glm::vec2(1, 2));
    glGetUniformfv(program, location("u_vec3"), floats);
    EXPECT_EQ(glm::vec3(floats[0], floats[1], floats[2]), glm::vec3(3, 4, 5));
    glGetUniformfv(program, location("u_vec4"), floats);
    EXPECT_EQ(glm::vec4(floats[0], floats[1], floats[2], floats[3]), glm::vec4(6, 7, 8, 9));
    glGetUniformfv(program, location("u_mat3"), floats);
    // Matrices come back column by column: column 2, row 1 of a mat3 is element 2 * 3 + 1 = 7. A
    // transposed upload would have put the value at 1 * 3 + 2 = 5.
    EXPECT_EQ(floats[2 * 3 + 1], 11.0f);
    glGetUniformfv(program, location("u_mat4"), floats);
    // Column 3, row 2 of a mat4 is element 14; transposed it would be element 11.
    EXPECT_EQ(floats[3 * 4 + 2], 13.0f);
    glUseProgram(0);
}

TEST_F(ShaderTest, MissingUniformWarnsOncePerShaderUntilRelease) {
    Shader shader;
    ASSERT_TRUE(shader.compile_compute(kMinimalCompute));
    shader.use();
    {
        LogCapture log;
        // Three rounds set one absent and one present uniform. The single expected line shows that
        // the absent name is remembered after its first warning and that u_scale adds none.
        for (int frame = 0; frame < 3; ++frame) {
            shader.set_float("u_absent", 1.0f);
            shader.set_float("u_scale", 1.0f);
        }
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[warning] Uniform 'u_absent' not found in shader "
                                "(shader.cpp-get_uniform_location_():"),
                  std::string::npos)
            << lines[0];
    }
    glUseProgram(0);
    shader.release();
    EXPECT_EQ(shader.get_program(), 0u);
    // The same name warns again here, so the record of names already reported must be dropped by
    // release together with the program.
    LogCapture log;
    shader.set_float("u_absent", 1.0f);  // an empty shader makes no GL call
    EXPECT_EQ(log.count("Uniform 'u_absent' not found in shader"), 1);
}

TEST_F(ShaderTest, CompileFailuresNameTheStageAndCarryTheDriverLog) {
    const std::string broken = "#version 430 core\nvoid main() { this is not glsl; }\n";
    struct Case {
        const char* name;
        const char* stage;
        // Each case picks the call and the argument that gets the broken source, while the other
        // stage stays valid, so the reported stage can be just the one named. The lambdas hold the
        // broken string by reference and must run while it is alive.
        std::function<bool(Shader&)> build;
    };
    const Case cases[] = {
        {"vertex", "VERTEX", [&](Shader& s) { return s.compile(broken, kFragment); }},
        {"fragment", "FRAGMENT", [&](Shader& s) { return s.compile(kVertex, broken); }},
        {"compute", "COMPUTE", [&](Shader& s) { return s.compile_compute(broken); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader shader;
        const ExpectGlError compiler_error;  // Mesa reports the failed compile as a GL error too
        LogCapture log;
        EXPECT_FALSE(c.build(shader));
        EXPECT_EQ(shader.get_program(), 0u);
        const std::string prefix =
            std::string("[error] Shader compilation failed (") + c.stage + "): ";
        ASSERT_EQ(log.count(prefix), 1);
        // The driver's log follows on the same line: Mesa's reads "0:2(...): error: ...".
        const std::string text = log.stop();
        const size_t at = text.find(prefix);
        EXPECT_EQ(text.find("0:2(", at), at + prefix.size()) << text;
        EXPECT_EQ(log.count("(shader.cpp-compile_shader_():"), 1);
    }
}

TEST_F(ShaderTest, LinkFailureReportsTheLogAndLeavesNoProgram) {
    Shader shader;
    // A shader without main compiles, because its absence is detected when the program is linked.
    // That gets the test past the compile step and into the link failure.
    const std::string no_main = "#version 430 core\nvoid helper() {}\n";
    const ExpectGlError linker_error;
    LogCapture log;
    EXPECT_FALSE(shader.compile(no_main, kFragment));
    EXPECT_EQ(shader.get_program(), 0u);
    const auto lines = log.lines();
    // One line in total: a link failure must not be followed by a second, more general message.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[error] Shader linking failed: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("main"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("(shader.cpp-link_program_():"), std::string::npos);

    // Binding is cleared first, so the 0 read back afterwards shows that use on a shader without a
    // program leaves nothing bound.
    glUseProgram(0);
    shader.use();
    EXPECT_EQ(current_program(), 0);
}

TEST_F(ShaderTest, ReloadingReplacesTheProgramAndForgetsItsLocations) {
    Shader shader;
    ASSERT_TRUE(shader.compile(kVertex, kFragment));
    const GLuint first = shader.get_program();
    shader.use();
    {
        LogCapture log;
        shader.set_float("u_scale", 1.0f);  // not in the raster program: cached as missing
        EXPECT_EQ(log.count("Uniform 'u_scale' not found"), 1);
    }
    // Needed for the glIsProgram check below: deleting a program that is still current merely
    // flags it, and glIsProgram would go on returning true for it.
    glUseProgram(0);

    ASSERT_TRUE(shader.compile_compute(kMinimalCompute));
    EXPECT_NE(shader.get_program(), 0u);
    // The old name cannot have been handed to the new program, since a reload has to build the new
    // one while the old still exists; FailedReloadKeepsTheWorkingProgram depends on the same
    // order.
    EXPECT_EQ(glIsProgram(first), GL_FALSE);
    shader.use();
    LogCapture log;
    // The name was cached as missing for the previous program. A stale entry would stay silent,
    // because a missing name warns just once, so the empty log alone proves little; reading 4.0
    // back from the program shows that the location was looked up anew.
    shader.set_float("u_scale", 4.0f);
    EXPECT_TRUE(log.lines().empty());
    float value = 0.0f;
    glGetUniformfv(shader.get_program(), glGetUniformLocation(shader.get_program(), "u_scale"),
                   &value);
    EXPECT_EQ(value, 4.0f);
    glUseProgram(0);
}

TEST_F(ShaderTest, FailedReloadKeepsTheWorkingProgram) {
    Shader shader;
    ASSERT_TRUE(shader.compile_compute(kMinimalCompute));
    const GLuint program = shader.get_program();
    {
        const ExpectGlError compiler_errors;
        LogCapture log;
        // The two reloads fail at different steps: this source does not compile, while the next
        // one compiles but has no main and fails at linking. Neither may touch the program already
        // held.
        EXPECT_FALSE(shader.compile_compute("#version 430 core\nbroken\n"));
        EXPECT_FALSE(shader.compile("#version 430 core\nvoid helper() {}\n", kFragment));
    }
    EXPECT_EQ(shader.get_program(), program);
    // The number alone could match a program that was already deleted, so its existence is checked
    // as well.
    EXPECT_EQ(glIsProgram(program), GL_TRUE);
}

TEST_F(ShaderTest, MovesTransferTheProgram) {
    Shader source;
    ASSERT_TRUE(source.compile_compute(kMinimalCompute));
    const GLuint program = source.get_program();
    Shader moved(std::move(source));
    EXPECT_EQ(moved.get_program(), program);
    EXPECT_EQ(source.get_program(), 0u);  // NOLINT(bugprone-use-after-move)

    Shader target;
    ASSERT_TRUE(target.compile(kVertex, kFragment));
    const GLuint replaced = target.get_program();
    target = std::move(moved);
    EXPECT_EQ(target.get_program(), program);
    // Move assignment has to delete the raster program the target held, or it would leak: no
    // wrapper knows its name any more.
    EXPECT_EQ(glIsProgram(replaced), GL_FALSE);
    Shader& self = target;
    // Self-move through a second name. An assignment that released its own program before taking
    // over the source's would delete the very one it should keep.
    target = std::move(self);
    EXPECT_EQ(glIsProgram(program), GL_TRUE);
}

// ---------------------------------------------------------------- shader files

class ShaderFileTest : public ShaderTest {
  protected:
    // Writes a file below the test's directory, creating subdirectories as needed, and returns its
    // full path for the load calls. Writing to an existing name replaces its content, which the
    // loops below use to give one main file a new text for each case.
    std::string write(const std::string& relative, const std::string& text) {
        write_text(dir_.path() / relative, text);
        return dir_.file(relative);
    }

    // GoogleTest builds a new fixture for each test, so the tests do not share this object.
    TempDir dir_{"slv_shader_test"};
};

TEST_F(ShaderFileTest, UnreadableFilesFailWithTheirMessages) {
    const std::string missing = dir_.file("missing.vert");
    // An empty file opens without trouble but still counts as a failure. It therefore logs just
    // the load_compute line, whereas the missing file above logs two: one naming the path from
    // read_file_ and one from load.
    const std::string empty = write("empty.comp", "");
    const std::string fragment = write("ok.frag", kFragment);
    Shader shader;
    {
        LogCapture log;
        EXPECT_FALSE(shader.load(missing, fragment));
        EXPECT_EQ(
            log.count("[error] Failed to open file: " + missing + " (shader.cpp-read_file_():"), 1);
        EXPECT_EQ(log.count("[error] Failed to read shader files (shader.cpp-load():"), 1);
    }
    {
        LogCapture log;
        EXPECT_FALSE(shader.load_compute(empty));
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[error] Failed to read compute shader file "
                                "(shader.cpp-load_compute():"),
                  std::string::npos);
    }
    EXPECT_EQ(shader.get_program(), 0u);
}

TEST_F(ShaderFileTest, LoadsFilesThroughNestedIncludes) {
    // The name is resolved against the directory of the file that holds the directive: from
    // common/constants.glsl, "scale.glsl" means common/scale.glsl, not a file beside trace.comp.
    write("common/constants.glsl", "#include \"scale.glsl\"\n");
    // Has no final newline on purpose of the case: expansion must supply one, or the text after
    // the include would run on from this line.
    write("common/scale.glsl", "const float kScale = 3.0;");
    write("lib/uniforms.glsl", "uniform vec4 u_color;\n");
    const std::string compute = write(
        "raytracing/trace.comp",
        "#version 430 core\n#include \"../common/constants.glsl\"\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Result { float result[]; };\n"
        "void main() { result[0] = kScale; }\n");
    const std::string vertex = write("raster.vert", kVertex);
    const std::string fragment =
        write("raster.frag",
              "#version 430 core\n#include \"lib/uniforms.glsl\"\nout vec4 o_color;\n"
              "void main() { o_color = u_color; }\n");
    Shader shader;
    EXPECT_TRUE(shader.load_compute(compute));
    Shader raster;
    EXPECT_TRUE(raster.load(vertex, fragment));
    raster.use();
    LogCapture log;
    // u_color is declared just in the included file, so a silent setter shows that the include
    // reached the compiled program.
    raster.set_vec4("u_color", glm::vec4(1.0f));
    EXPECT_TRUE(log.lines().empty());
    glUseProgram(0);
}

// The text the compiler gets for one directive line and the files around it.
TEST_F(ShaderFileTest, IncludeExpansionCases) {
    write("a.glsl", "A\n");
    write("sub/b.glsl", "B\n#include \"deeper/c.glsl\"\n");
    write("sub/deeper/c.glsl", "C");
    write("empty.glsl", "");
    struct Case {
        const char* name;
        const char* main;
        const char* expanded;
        int warnings;  // "Include file not found or empty"
    };
    // An included file's text is followed by the newline of the directive's own line: "A\n"
    // becomes "A\n\n", and the nested case gains one at each level, giving "B\nC\n\n\n". A dropped
    // include leaves no line at all. Past #version, #line gives the next line's number and a
    // source number: 0 for the main file, then 1, 2, 3 in order of first inclusion, reused when a
    // file comes again. It is written just where text follows, so two adjacent includes have no
    // main-file #line between them. Under 1.50 the number is one lower.
    const Case cases[] = {
        {"plain directive", "x\n#include \"a.glsl\"\ny\n", "x\nA\n\ny\n", 0},
        {"leading blanks and tabs", " \t #include \"a.glsl\"\n", "A\n\n", 0},
        {"text after the closing quote", "#include \"a.glsl\" // note\n", "A\n\n", 0},
        {"blank between hash and include", "# include \"a.glsl\"\n", "# include \"a.glsl\"\n", 0},
        {"behind a line comment", "// #include \"a.glsl\"\n", "// #include \"a.glsl\"\n", 0},
        {"angle brackets", "#include <a.glsl>\n", "#include <a.glsl>\n", 0},
        {"a single quote", "#include \"a.glsl\n", "#include \"a.glsl\n", 0},
        {"wrong case", "#Include \"a.glsl\"\n", "#Include \"a.glsl\"\n", 0},
        {"nested directories", "#include \"sub/b.glsl\"\n", "B\nC\n\n\n", 0},
        {"twice included", "#include \"a.glsl\"\n#include \"a.glsl\"\n", "A\n\nA\n\n", 0},
        {"last line without newline", "x\ny", "x\ny\n", 0},
        {"blank line kept", "x\n\n \ny\n", "x\n\n \ny\n", 0},
        {"carriage return is part of the line", "x\r\n", "x\r\n", 0},
        {"missing file", "x\n#include \"nope.glsl\"\ny\n", "x\ny\n", 1},
        {"empty file", "#include \"empty.glsl\"\ny\n", "y\n", 1},
        // After #version, each file's lines carry its own number and source.
        {"numbered after #version", "#version 430\n#include \"a.glsl\"\ny\n",
         "#version 430\n#line 1 1\nA\n\n#line 3 0\ny\n", 0},
        {"one source number per file",
         "#version 430\n#include \"a.glsl\"\n#include \"sub/b.glsl\"\n#include \"a.glsl\"\n",
         "#version 430\n#line 1 1\nA\n\n#line 1 2\nB\n#line 1 3\nC\n\n\n#line 1 1\nA\n\n", 0},
        {"a dropped line before #version", "#include \"nope.glsl\"\n#version 430\ny\n",
         "#version 430\n#line 3 0\ny\n", 1},
        {"GLSL before 3.30 names the line before the next",
         "#version 150\n#include \"a.glsl\"\ny\n", "#version 150\n#line 0 1\nA\n\n#line 2 0\ny\n",
         0},
    };
    // One shader serves all the cases, so source numbers from one expansion must not carry into
    // the next: a.glsl has to be 1 again each time.
    Shader shader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("main.glsl", c.main);
        std::string expanded;
        LogCapture log;
        // Succeeds even for the cases with a missing or empty include, which are warnings and not
        // failures.
        ASSERT_TRUE(shader.preprocess_file(path, expanded));
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_EQ(log.count("[warning] Include file not found or empty: "), c.warnings);
    }
}

// Macros given to load_compute come right after #version: the program sees
// them, and errors still name the line they are on.
TEST_F(ShaderFileTest, DefinesTakeEffectAndKeepTheLineNumbers) {
    const std::string path = write(
        "defined.comp",
        "#version 430 core\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Result { float result[]; };\n"
        "#ifdef SLV_TEST_TWICE\nconst float kScale = 2.0;\n#else\n"
        "const float kScale = 1.0;\n#endif\nvoid main() { result[0] = kScale * SLV_TEST_BASE; }\n");
    // Each string is what would follow #define. With just the base the #else branch is taken and
    // 1.0 * 3.0 = 3; with SLV_TEST_TWICE it is 2.0 * 3.0 = 6. The file has no default for
    // SLV_TEST_BASE, so a lost macro would fail the compile.
    const std::vector<std::pair<std::vector<std::string>, float>> cases = {
        {{"SLV_TEST_BASE 3.0"}, 3.0f}, {{"SLV_TEST_TWICE", "SLV_TEST_BASE 3.0"}, 6.0f}};
    for (const auto& [defines, expected] : cases) {
        Shader shader;
        ASSERT_TRUE(shader.load_compute(path, defines));
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        // Reserves room for one float without setting it; the dispatch of a single 1x1x1 group
        // below writes that element.
        glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(float), nullptr, GL_STATIC_READ);
        shader.use();
        glDispatchCompute(1, 1, 1);
        // Shader writes to a storage buffer are not ordered with later buffer reads by themselves;
        // without the barrier the read could return the content from before the dispatch.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        EXPECT_EQ(read_buffer<float>(buffer, 1)[0], expected);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
        glDeleteBuffers(1, &buffer);
        glUseProgram(0);
    }
    const std::string broken = write("broken.comp",
                                     "#version 430 core\nlayout(local_size_x = 1) in;\n"
                                     "void main() { undefined_name; }\n");
    Shader shader;
    const ExpectGlError compiler_error;
    LogCapture log;
    EXPECT_FALSE(shader.load_compute(broken, {"SLV_TEST_A", "SLV_TEST_B"}));
    const std::string prefix = "Shader compilation failed (COMPUTE): ";
    const std::string text = log.stop();
    const size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("0:3(", at), at + prefix.size()) << text;
}

// The driver's message names the file and line the error is in: Mesa writes
// "SOURCE:LINE(COLUMN): error: ...", and the failure line says which file
// each source number is.
TEST_F(ShaderFileTest, CompileErrorsNameTheFileAndLineOfTheError) {
    write("lib/common.glsl", "// shared\nfloat twice(float x) { return 2.0 * x; }\n");
    write("lib/outer.glsl", "// outer\n#include \"inner.glsl\"\n");
    write("lib/inner.glsl", "// inner\nthis is not glsl;\n");
    write("broken.glsl", "// one\n// two\nthis is not glsl;\n");
    // Used just by the VERTEX case. It is valid and of the same GLSL version, so the vertex shader
    // is the one stage that can fail.
    const std::string fragment = write("ok.frag",
                                       "#version 150 core\nout vec4 o;\n"
                                       "void main() { o = vec4(1.0); }\n");
    struct Case {
        const char* name;
        const char* main;
        const char* stage;
        const char* position;  // source:line( of the error
        std::string sources;   // the failure line's list
    };
    // The path is fixed here, and the loop rewrites the file behind it for each case, including
    // the one that loads it as a vertex shader.
    const std::string root = dir_.file("main.comp");
    const Case cases[] = {
        {"in an included file",
         "#version 430 core\nlayout(local_size_x = 1) in;\n#include \"lib/common.glsl\"\n"
         "#include \"broken.glsl\"\nvoid main() {}\n",
         "COMPUTE", "2:3(",
         "(sources: 0 " + root + ", 1 " + dir_.file("lib/common.glsl") + ", 2 " +
             dir_.file("broken.glsl") + ")"},
        {"in the loaded file after an include",
         "#version 430 core\n#include \"lib/common.glsl\"\nlayout(local_size_x = 1) in;\n"
         "void main() { undefined_name; }\n",
         "COMPUTE", "0:4(", ""},
        {"after an include that was dropped",
         "#version 430 core\n#include \"missing.glsl\"\nlayout(local_size_x = 1) in;\n"
         "void main() { undefined_name; }\n",
         "COMPUTE", "0:4(", ""},
        {"in a nested include",
         "#version 430 core\nlayout(local_size_x = 1) in;\n#include \"lib/outer.glsl\"\n"
         "void main() {}\n",
         "COMPUTE", "2:2(", ""},
        {"after a file included twice",
         "#version 430 core\nlayout(local_size_x = 1) in;\n#include \"lib/common.glsl\"\n"
         "#include \"lib/common.glsl\"\n#include \"broken.glsl\"\nvoid main() {}\n",
         "COMPUTE", "2:3(", ""},
        {"GLSL 1.50, whose #line rule differs",
         "#version 150 core\n#include \"lib/common.glsl\"\nvoid main() { undefined_name; }\n",
         "VERTEX", "0:3(", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("main.comp", c.main);
        Shader shader;
        const ExpectGlError compiler_error;
        LogCapture log;
        EXPECT_FALSE(std::string(c.stage) == "VERTEX" ? shader.load(root, fragment)
                                                      : shader.load_compute(root));
        const std::string prefix = std::string("Shader compilation failed (") + c.stage + "): ";
        ASSERT_EQ(log.count(prefix), 1) << log.stop();
        const std::string text = log.stop();
        const size_t at = text.find(prefix);
        EXPECT_EQ(text.find(c.position, at), at + prefix.size()) << text;
        // The list opens with source 0, the loaded file, in each case; the complete list is
        // compared just where the case gives one.
        EXPECT_NE(text.find("(sources: 0 " + root, at), std::string::npos) << text;
        if (!c.sources.empty()) {
            EXPECT_NE(text.find(c.sources, at), std::string::npos) << text;
        }
    }
}

TEST_F(ShaderFileTest, MissingIncludeLogsBothLinesAndTheRestStillCompiles) {
    const std::string path =
        write("trace.comp", std::string("#include \"missing.glsl\"\n") + kMinimalCompute);
    Shader shader;
    LogCapture log;
    // The directive comes before #version, so the shader compiles only if the
    // line was dropped.
    EXPECT_TRUE(shader.load_compute(path));
    const auto lines = log.lines();
    // The order is fixed: opening the file fails first and logs the error, then the expansion,
    // left with no text, logs the warning and drops the line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find("[error] Failed to open file: " + dir_.path().string() + "/missing.glsl"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[warning] Include file not found or empty: " + dir_.path().string() +
                            "/missing.glsl (shader.cpp-process_includes_():"),
              std::string::npos)
        << lines[1];
}

TEST_F(ShaderFileTest, IncludeCyclesStopWithOneError) {
    // Three shapes of cycle: a file that includes itself, two files that include each other, and a
    // root outside the cycle that leads into it.
    write("self.glsl", "#include \"self.glsl\"\n");
    write("ping.glsl", "ping\n#include \"sub/pong.glsl\"\n");
    write("sub/pong.glsl", "pong\n#include \"../ping.glsl\"\n");
    write("root.glsl", "#include \"ping.glsl\"\n");
    for (const char* name : {"self.glsl", "ping.glsl", "root.glsl"}) {
        SCOPED_TRACE(name);
        Shader shader;
        std::string expanded;
        LogCapture log;
        EXPECT_FALSE(shader.preprocess_file(dir_.file(name), expanded));
        EXPECT_FALSE(shader.load_compute(dir_.file(name)));
        // One error from each of the two calls above. The total of two lines below also shows that
        // load_compute adds no read failure message of its own after a cycle.
        EXPECT_EQ(log.count("[error] Include cycle: "), 2);
        EXPECT_EQ(log.lines().size(), 2u);
    }
    Shader shader;
    LogCapture log;
    std::string expanded;
    shader.preprocess_file(dir_.file("root.glsl"), expanded);
    // pong.glsl spells the file "../ping.glsl", so the cycle is recognised only when paths are
    // compared in canonical form; the message prints that form too.
    const std::string ping = std::filesystem::weakly_canonical(dir_.path() / "ping.glsl").string();
    const std::string pong =
        std::filesystem::weakly_canonical(dir_.path() / "sub/pong.glsl").string();
    // The chain starts at the loaded file and ends with the repeated one: root, ping, pong, ping.
    EXPECT_TRUE(log.contains(
        "Include cycle: " + std::filesystem::weakly_canonical(dir_.path() / "root.glsl").string() +
        " -> " + ping + " -> " + pong + " -> " + ping))
        << log.stop();
}

// A path with no directory part resolves its includes in the current directory.
TEST_F(ShaderFileTest, BareFileNameIncludesFromTheCurrentDirectory) {
    write("a.glsl", "A\n");
    write("main.glsl", "#include \"a.glsl\"\n");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back right after the call,
    // before the checks and before the temporary directory's object is destroyed.
    std::filesystem::current_path(dir_.path());
    Shader shader;
    std::string expanded;
    const bool ok = shader.preprocess_file("main.glsl", expanded);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(ok);
    EXPECT_EQ(expanded, "A\n\n");
}

}  // namespace
}  // namespace slv::test
