/*
 * Walks argv once from left to right and hands option values to setters that check them and store
 * them in the fields they were built on. The setters wrap the parsers below, which write their
 * output only after the whole text has passed, so a refused number leaves its field as it was. The
 * first problem ends the walk, with the options before it already applied.
 */
#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The setter holds a reference to `field`, so the field must outlive the table the setter is put
// in.
OptionSetter count_setter(uint32_t& field, unsigned long max) {
    return [&field, max](const std::string& v) { return parse_count(v, max, field); };
}

OptionSetter range_setter(uint32_t& field, unsigned long min, unsigned long max) {
    return [&field, min, max](const std::string& v) { return parse_unsigned(v, min, max, field); };
}

OptionSetter text_setter(std::string& field) {
    return [&field](const std::string& v) {
        field = v;
        return !v.empty();
    };
}

void print_usage_error(const std::string& program, const std::string& error,
                       const std::string& usage) {
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), error.c_str(), usage.c_str());
}

bool parse_command_line(int argc, char** argv, const CommandLine& line, bool& help,
                        std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (const auto flag = line.flags.find(arg); flag != line.flags.end()) {
            flag->second();
            continue;
        }
        // Tested before the split at '=', so a positional argument such as a=b.txt stays whole.
        if (line.positional && (arg.empty() || arg[0] != '-')) {
            if (!line.positional(arg)) {
                error = "unexpected argument '" + arg + "'";
                return false;
            }
            continue;
        }
        std::string value;
        bool has_value = false;
        // Only the first '=' splits: --out-png=a=b.png gives the value a=b.png.
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const auto option = line.valued.find(arg);
        if (option == line.valued.end()) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = "option '" + arg + "' needs a value";
                return false;
            }
            // Takes the next argument whatever it starts with, so a negative number such as -1,2,3
            // can be a value.
            value = argv[++i];
        }
        if (!option->second(value)) {
            error = "bad value '" + value + "' for " + arg;
            return false;
        }
    }
    return true;
}

bool parse_count(const std::string& text, unsigned long max, uint32_t& out) {
    return parse_unsigned(text, 1, max, out);
}

bool parse_unsigned(const std::string& text, unsigned long min, unsigned long max, uint32_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;  // also refuses signs and leading blanks
    }
    errno = 0;
    char* end = nullptr;
    // Past the range of unsigned long strtoul sets errno, and for 12x it leaves `end` at the x.
    // `max` must fit in 32 bits, or the cast below would drop high bits.
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool parse_float(const std::string& text, float& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool parse_vec3(const std::string& text, std::optional<glm::vec3>& out) {
    glm::vec3 value(0.0f);
    size_t start = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const size_t comma = text.find(',', start);
        const bool last = axis == 2;
        // A comma must follow the first two numbers and none the third. For "1,2" the search fails
        // at axis 1, for "1,2,3,4" it finds a comma at axis 2, and both are refused.
        if (last != (comma == std::string::npos)) {
            return false;
        }
        const size_t end = last ? text.size() : comma;
        if (!parse_float(text.substr(start, end - start), value[axis])) {
            return false;
        }
        start = end + 1;
    }
    out = value;
    return true;
}

bool parse_fov(const std::string& text, std::optional<float>& out) {
    float value = 0.0f;
    if (!parse_float(text, value) || value <= 0.0f || value >= 180.0f) {
        return false;
    }
    out = value;
    return true;
}
