#pragma once
// The per-job, per-machine record of a G-code encoding, read from its JSON document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/error.hpp"

namespace kelvane::ops::convert {

using TextMap = std::unordered_map<std::string, std::string>;

struct LaserHeadSpec {
    std::string uid;
    std::uint32_t tool_number = 0;
    double max_power = 0;  // the S value at full power
    bool operator==(const LaserHeadSpec&) const = default;
};

struct Macro {
    std::string name;
    std::vector<std::string> code;
    bool enabled = true;
    bool operator==(const Macro&) const = default;
};

struct MacroTable {
    std::optional<Macro> layer_start, layer_end, workpiece_start, workpiece_end;
    std::unordered_map<std::string, Macro> all_macros;  // the macros "@include(Name)" can name
    bool operator==(const MacroTable&) const = default;
};

struct EncodeContext {
    std::uint8_t gcode_precision = 3;
    double max_travel_speed = 0.0;
    double unit_scale = 1.0;
    std::string default_head_uid;
    std::vector<LaserHeadSpec> heads;
    std::string active_wcs;
    TextMap layer_wcs;
    MacroTable macros;
    TextMap path_vars;
    std::unordered_map<std::string, TextMap> layer_path_vars;
    std::unordered_map<std::string, TextMap> workpiece_path_vars;
    bool has_z_axis = true;
    std::optional<double> power_cap;
    bool operator==(const EncodeContext&) const = default;
};

// Reads the JSON document (an object, or an array of the values in declaration order) into a context,
// or fails (ValueError) with "failed to deserialise encode context: " and a text ending in " at line L
// column C".  Unlisted keys are skipped at every depth;
// a listed key twice in one record, a missing required key, a value of the wrong type, nesting deeper
// than 128 levels, a path-variable value with a line break and trailing content are refused.
Result<EncodeContext> parse_encode_context(std::string_view text);

}  // namespace kelvane::ops::convert
