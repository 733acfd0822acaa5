// Fuzzes the #include expansion of Shader::load_compute with random trees of
// files, cycles included, written to a scratch directory: a root compute
// shader and up to seven include files, some of them in a subdirectory, which
// include each other through same-directory, "sub/" and "../" names.
//
// Included files hold only comments, blank lines and directives, so the
// expansion of a well-formed, acyclic tree is a valid shader and must load; a
// tree whose expansion reaches a cycle must be refused; anything else must
// simply not crash, hang or leak.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "resource/shader.h"

namespace {

namespace fs = std::filesystem;
using slv::fuzz::FuzzInput;

constexpr int kMaxFiles = 8;  // file 0 is the root shader
constexpr int kMaxLinesPerFile = 8;
constexpr int kMaxIncludesPerFile = 3;  // keeps the expanded text small

struct File {
    bool in_subdirectory = false;
    std::string text;
    std::vector<int> includes;  // files reached by well-formed directives, in order
};

struct Tree {
    std::vector<File> files;
    bool well_formed = true;  // no line that would upset the GLSL compiler
};

std::string file_name(int index) {
    return index == 0 ? "root.comp" : "f" + std::to_string(index) + ".glsl";
}

// The name by which `from` reaches `to` in a directive.
std::string relative_name(const Tree& tree, int from, int to) {
    const bool from_sub = tree.files[from].in_subdirectory;
    const bool to_sub = tree.files[to].in_subdirectory;
    std::string prefix;
    if (from_sub && !to_sub) {
        prefix = "../";
    } else if (!from_sub && to_sub) {
        prefix = "sub/";
    }
    return prefix + file_name(to);
}

std::string indentation(FuzzInput& in) {
    static const char* const kIndents[] = {"", " ", "\t", " \t  "};
    return kIndents[in.below(4)];
}

void add_line(FuzzInput& in, Tree& tree, int from, int& includes) {
    File& file = tree.files[from];
    const int file_count = static_cast<int>(tree.files.size());
    switch (in.below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            if (includes == kMaxIncludesPerFile) {
                file.text += "\n";
                return;
            }
            ++includes;
            const int to = static_cast<int>(in.below(static_cast<uint32_t>(file_count)));
            file.includes.push_back(to);
            file.text += indentation(in) + "#include \"" + relative_name(tree, from, to) + "\"" +
                         (in.below(2) == 0 ? "" : "  // " + in.text(12)) + "\n";
            return;
        }
        case 4:
            file.text += "// " + in.text(40) + "\n";
            return;
        case 5:
            file.text += indentation(in) + "\n";
            return;
        case 6:
            file.text += "#include \"missing" + std::to_string(in.byte()) + ".glsl\"\n";
            return;
        case 7:
            file.text += "// #include \"" + file_name(1) + "\"\n";
            return;
        case 8:
            file.text += "/* " + in.text(20) + " */\n";
            return;
        default:
            break;
    }
    // Lines that are no directive and pass through to the GLSL compiler,
    // which then rejects them.
    static const char* const kBroken[] = {"# include \"f1.glsl\"", "#include <f1.glsl>",
                                          "#include \"f1.glsl", "#include"};
    tree.well_formed = false;
    file.text += std::string(kBroken[in.below(4)]) + "\n";
}

Tree decode_tree(FuzzInput& in) {
    Tree tree;
    tree.files.resize(1 + in.below(kMaxFiles));
    for (size_t i = 1; i < tree.files.size(); ++i) {
        tree.files[i].in_subdirectory = in.below(2) == 1;
    }
    for (size_t i = 0; i < tree.files.size(); ++i) {
        int includes = 0;
        const uint32_t lines = in.below(kMaxLinesPerFile + 1);
        for (uint32_t l = 0; l < lines; ++l) {
            add_line(in, tree, static_cast<int>(i), includes);
        }
    }
    File& root = tree.files[0];
    root.text = "#version 430\nlayout(local_size_x = 1) in;\n" + root.text + "void main() {}\n";
    if (in.below(4) == 0) {
        root.text.pop_back();  // the last line without its newline
    }
    return tree;
}

// True when expanding `index` (inside the chain of files being expanded)
// reaches a file that is already open. Empty files are dropped unexpanded.
bool reaches_cycle(const Tree& tree, int index, std::vector<bool>& open) {
    open[index] = true;
    for (int to : tree.files[index].includes) {
        if (open[to] || (!tree.files[to].text.empty() && reaches_cycle(tree, to, open))) {
            return true;
        }
    }
    open[index] = false;
    return false;
}

void write_tree(const Tree& tree, const fs::path& top) {
    std::error_code error;
    fs::remove_all(top, error);
    fs::create_directories(top / "sub");
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const fs::path dir = tree.files[i].in_subdirectory ? top / "sub" : top;
        std::ofstream(dir / file_name(static_cast<int>(i)), std::ios::binary) << tree.files[i].text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slv::fuzz::quiet_log();
    slv::fuzz::init_gl_or_die();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Tree tree = decode_tree(in);
    const fs::path top = fs::path(slv::fuzz::scratch_directory()) / "tree";
    write_tree(tree, top);

    std::vector<bool> open(tree.files.size(), false);
    const bool cyclic = reaches_cycle(tree, 0, open);
    slv::Shader shader;
    const bool loaded = shader.load_compute((top / file_name(0)).string());
    SLV_FUZZ_CHECK(loaded == shader.is_valid());
    if (cyclic) {
        SLV_FUZZ_CHECK(!loaded);
    } else if (tree.well_formed) {
        SLV_FUZZ_CHECK(loaded);
    }
    return 0;
}
