// Fuzzes the #include expansion of Shader::load_compute with random trees of
// files, cycles included, written to a scratch directory: a root compute
// shader and up to 31 include files, some of them in a subdirectory, which
// include each other through same-directory, "sub/" and "../" names. A chain
// of files that each include the next twice expands to 2^depth copies, so
// the trees reach the expansion's include limit (Shader::kMaxIncludes).
//
// Included files hold only comments, blank lines and directives, so the
// expansion of a well-formed, acyclic tree within the limit is a valid shader
// and must load; a tree whose expansion reaches a cycle or follows more
// directives than the limit must be refused; anything else must simply not
// crash, hang or leak.
#include <algorithm>
#include <cstdint>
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

constexpr int kMaxFiles = 32;  // file 0 is the root shader
constexpr int kMaxLinesPerFile = 8;

struct File {
    bool in_subdirectory = false;
    std::string text;
    std::vector<int> includes;  // files reached by well-formed directives, in order
    int directives = 0;         // well-formed directives, missing files included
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

void add_line(FuzzInput& in, Tree& tree, int from) {
    File& file = tree.files[from];
    const int file_count = static_cast<int>(tree.files.size());
    const uint32_t kind = in.below(10);
    switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly a later file, so that acyclic trees whose expansion
            // doubles at every level are common; sometimes any file, which
            // makes cycles.
            const int later = file_count - from - 1;
            const int to = kind < 3 && later > 0
                               ? from + 1 + static_cast<int>(in.below(static_cast<uint32_t>(later)))
                               : static_cast<int>(in.below(static_cast<uint32_t>(file_count)));
            file.includes.push_back(to);
            ++file.directives;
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
            ++file.directives;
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
        const uint32_t lines = in.below(kMaxLinesPerFile + 1);
        for (uint32_t l = 0; l < lines; ++l) {
            add_line(in, tree, static_cast<int>(i));
        }
    }
    File& root = tree.files[0];
    root.text = "#version 430\nlayout(local_size_x = 1) in;\n" + root.text + "void main() {}\n";
    if (in.below(4) == 0) {
        root.text.pop_back();  // the last line without its newline
    }
    return tree;
}

enum class Visit { New, Open, Done };

// True when expanding `index` (inside the chain of files being expanded)
// reaches a file that is already open. Empty files are dropped unexpanded.
// A file fully explored without a cycle is not explored again, so a chain
// that includes each file twice costs linear time here.
bool reaches_cycle(const Tree& tree, int index, std::vector<Visit>& visits) {
    visits.at(static_cast<size_t>(index)) = Visit::Open;
    for (int to : tree.files[index].includes) {
        const Visit visit = visits.at(static_cast<size_t>(to));
        if (visit == Visit::Open || (visit == Visit::New && !tree.files[to].text.empty() &&
                                     reaches_cycle(tree, to, visits))) {
            return true;
        }
    }
    visits.at(static_cast<size_t>(index)) = Visit::Done;
    return false;
}

// Directives the expansion of an acyclic tree follows from `index`, counted
// up to one more than the limit.
uint64_t directives_followed(const Tree& tree, int index, std::vector<int64_t>& memo) {
    if (memo[index] >= 0) {
        return static_cast<uint64_t>(memo[index]);
    }
    const uint64_t limit = slv::Shader::kMaxIncludes + 1;
    uint64_t count = static_cast<uint64_t>(tree.files[index].directives);
    for (int to : tree.files[index].includes) {
        if (!tree.files[to].text.empty()) {
            count = std::min(limit, count + directives_followed(tree, to, memo));
        }
    }
    memo[index] = static_cast<int64_t>(std::min(limit, count));
    return static_cast<uint64_t>(memo[index]);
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

    std::vector<Visit> visits(tree.files.size(), Visit::New);
    const bool cyclic = reaches_cycle(tree, 0, visits);
    std::vector<int64_t> memo(tree.files.size(), -1);
    const bool over_limit =
        !cyclic && directives_followed(tree, 0, memo) > slv::Shader::kMaxIncludes;
    slv::Shader shader;
    const bool loaded = shader.load_compute((top / file_name(0)).string());
    SLV_FUZZ_CHECK(loaded == shader.is_valid());
    if (cyclic || over_limit) {
        SLV_FUZZ_CHECK(!loaded);
    } else if (tree.well_formed) {
        SLV_FUZZ_CHECK(loaded);
    }
    return 0;
}
