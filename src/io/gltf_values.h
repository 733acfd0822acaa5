#pragma once

// Safe reads of the parser's loosely typed values (extensions, number lists).
// A file may put any JSON value anywhere; these return the fallback for a
// missing key, a value of the wrong type or a number beyond float range,
// never touching a value as what it is not.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "io/gltf_library.h"

namespace slv::gltf {

inline bool is_float(double value) {
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// A double as float, or the fallback for NaN, infinities and values beyond
// float range.
inline float finite_or(double value, float fallback) {
    return is_float(value) ? static_cast<float>(value) : fallback;
}

// The member `key` of an object value, or null.
inline const tinygltf::Value* member(const tinygltf::Value& object, const char* key) {
    if (!object.IsObject() || !object.Has(key)) {
        return nullptr;
    }
    return &object.Get(key);
}

// The object of extension `name`, or null when the extension is absent.
// `malformed` is set when it is there but not an object.
inline const tinygltf::Value* extension(const tinygltf::ExtensionMap& extensions,
                                        const std::string& name, bool* malformed = nullptr) {
    const auto found = extensions.find(name);
    if (found == extensions.end()) {
        return nullptr;
    }
    if (!found->second.IsObject()) {
        if (malformed != nullptr) {
            *malformed = true;
        }
        return nullptr;
    }
    return &found->second;
}

// A number member within float range, or `fallback`.
inline float number_or(const tinygltf::Value& object, const char* key, float fallback) {
    const tinygltf::Value* value = member(object, key);
    if (value == nullptr || !value->IsNumber()) {
        return fallback;
    }
    return finite_or(value->GetNumberAsDouble(), fallback);
}

// A non-negative integer member (an index), or `fallback`.
inline int index_or(const tinygltf::Value& object, const char* key, int fallback) {
    const tinygltf::Value* value = member(object, key);
    if (value == nullptr || !value->IsNumber()) {
        return fallback;
    }
    const double number = value->GetNumberAsDouble();
    if (!(number >= 0.0) || number > static_cast<double>(std::numeric_limits<int>::max()) ||
        std::floor(number) != number) {
        return fallback;
    }
    return static_cast<int>(number);
}

// A two-number array member within float range, or `fallback`.
inline glm::vec2 vec2_or(const tinygltf::Value& object, const char* key,
                         const glm::vec2& fallback) {
    const tinygltf::Value* value = member(object, key);
    if (value == nullptr || !value->IsArray() || value->ArrayLen() != 2) {
        return fallback;
    }
    glm::vec2 out;
    for (int i = 0; i < 2; ++i) {
        const tinygltf::Value& element = value->Get(i);
        if (!element.IsNumber() || !is_float(element.GetNumberAsDouble())) {
            return fallback;
        }
        out[i] = static_cast<float>(element.GetNumberAsDouble());
    }
    return out;
}

// The first three numbers of a parsed list (factors, colours) if they are all
// there and within float range, else the fallback.
inline glm::vec3 vec3_or(const std::vector<double>& values, const glm::vec3& fallback) {
    if (values.size() < 3 || !is_float(values[0]) || !is_float(values[1]) || !is_float(values[2])) {
        return fallback;
    }
    return glm::vec3(static_cast<float>(values[0]), static_cast<float>(values[1]),
                     static_cast<float>(values[2]));
}

}  // namespace slv::gltf
