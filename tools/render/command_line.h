#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <glm/glm.hpp>

// The command-line grammar the render tool and the viewer share: options as
// "--name VALUE" or "--name=VALUE" looked up in a table, flags without a
// value, and (where a program takes one) positional arguments.
struct CommandLine {
    // Each setter parses its value into its field; false means a bad value.
    std::map<std::string, std::function<bool(const std::string&)>> valued;
    std::map<std::string, std::function<void()>> flags;
    // Empty: positional arguments are refused.
    std::function<bool(const std::string&)> positional;
};

using OptionSetter = std::function<bool(const std::string&)>;
// Setters for the common kinds of value: a count from 1 to `max`, a whole
// number from `min` to `max`, any non-empty text (a path).
OptionSetter count_setter(uint32_t& field, unsigned long max);
OptionSetter range_setter(uint32_t& field, unsigned long min, unsigned long max);
OptionSetter text_setter(std::string& field);

// Applies argv to the table. "--help" or "-h" stops at once with `help` set,
// whatever follows. On failure returns false with `error` set to one line.
bool parse_command_line(int argc, char** argv, const CommandLine& line, bool& help,
                        std::string& error);

// "program: error" and the usage line, on standard error.
void print_usage_error(const std::string& program, const std::string& error,
                       const std::string& usage);

// Value parsers: the whole text must be the value, with nothing before or
// after it.
// A decimal count from 1 to `max` (no sign, no blanks).
bool parse_count(const std::string& text, unsigned long max, uint32_t& out);
// The same from `min` to `max`.
bool parse_unsigned(const std::string& text, unsigned long min, unsigned long max, uint32_t& out);
// A finite float; strtof (not strtod and a cast) so that a float printed with
// nine significant digits comes back as exactly the same value.
bool parse_float(const std::string& text, float& out);
// "X,Y,Z": three finite floats separated by single commas.
bool parse_vec3(const std::string& text, std::optional<glm::vec3>& out);
// A vertical field of view in degrees, strictly between 0 and 180.
bool parse_fov(const std::string& text, std::optional<float>& out);
