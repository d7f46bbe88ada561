/*
 * Turns the command, section and raster enums into text and back, and checks raw bytes before they
 * become enum values. Command names come from one table built at compile time and indexed by the
 * command's byte, so finding a name is a single array read, while parsing a name searches for the
 * command whose table entry equals the text. The same table decides which bytes are commands, so
 * the byte check and the names cannot disagree. The returned views refer to string literals or are
 * empty, so callers need not keep anything alive.
 */
#include "ops/enums.hpp"

namespace kelvane::ops {
namespace {

struct TypeNames {
    std::string_view name, variant;
};

// Names by code; an empty name marks a byte that is no command code.
constexpr std::array<TypeNames, 256> k_type_names = [] {
    // Value-initialisation leaves both views empty in each entry, which is what marks the codes
    // not set below as invalid.
    std::array<TypeNames, 256> t{};
    // The enumerator's own value picks the slot, so the order of the calls is free. A new command
    // needs a call here, or its byte is rejected and its name is empty.
    auto set = [&](CommandType c, std::string_view n, std::string_view v) { t[static_cast<std::uint8_t>(c)] = {n, v}; };
    set(CommandType::MOVE_TO, "MOVE_TO", "MoveTo");
    set(CommandType::LINE_TO, "LINE_TO", "LineTo");
    set(CommandType::ARC_TO, "ARC_TO", "ArcTo");
    set(CommandType::SCAN_LINE, "SCAN_LINE", "ScanLine");
    set(CommandType::DWELL, "DWELL", "Dwell");
    set(CommandType::BEZIER_TO, "BEZIER_TO", "BezierTo");
    set(CommandType::QUADRATIC_BEZIER_TO, "QUADRATIC_BEZIER_TO", "QuadraticBezierTo");
    set(CommandType::SET_POWER, "SET_POWER", "SetPower");
    set(CommandType::SET_FEED_RATE, "SET_FEED_RATE", "SetFeedRate");
    set(CommandType::SET_RAPID_RATE, "SET_RAPID_RATE", "SetRapidRate");
    set(CommandType::SET_HEAD, "SET_HEAD", "SetHead");
    set(CommandType::SET_FREQUENCY, "SET_FREQUENCY", "SetFrequency");
    set(CommandType::SET_PULSE_WIDTH, "SET_PULSE_WIDTH", "SetPulseWidth");
    set(CommandType::SET_SPINDLE_RPM, "SET_SPINDLE_RPM", "SetSpindleRpm");
    set(CommandType::SET_COOLANT, "SET_COOLANT", "SetCoolant");
    set(CommandType::SET_AIR_ASSIST, "SET_AIR_ASSIST", "SetAirAssist");
    set(CommandType::SET_HEAD_COOLANT, "SET_HEAD_COOLANT", "SetHeadCoolant");
    set(CommandType::SET_POWER_MODE, "SET_POWER_MODE", "SetPowerMode");
    set(CommandType::CUSTOM, "CUSTOM", "Custom");
    set(CommandType::JOB_START, "JOB_START", "JobStart");
    set(CommandType::JOB_END, "JOB_END", "JobEnd");
    set(CommandType::LAYER_START, "LAYER_START", "LayerStart");
    set(CommandType::LAYER_END, "LAYER_END", "LayerEnd");
    set(CommandType::WORKPIECE_START, "WORKPIECE_START", "WorkpieceStart");
    set(CommandType::WORKPIECE_END, "WORKPIECE_END", "WorkpieceEnd");
    set(CommandType::OPS_SECTION_START, "OPS_SECTION_START", "OpsSectionStart");
    set(CommandType::OPS_SECTION_END, "OPS_SECTION_END", "OpsSectionEnd");
    set(CommandType::STATE_BLOCK_START, "STATE_BLOCK_START", "StateBlockStart");
    set(CommandType::STATE_BLOCK_END, "STATE_BLOCK_END", "StateBlockEnd");
    return t;
}();

}  // namespace

// A byte is at most 255 and the table has 256 entries, so the index needs no range check.
bool is_command_code(std::uint8_t code) { return !k_type_names[code].name.empty(); }

std::string_view name(CommandType t) { return k_type_names[static_cast<std::uint8_t>(t)].name; }

std::string_view variant_name(CommandType t) { return k_type_names[static_cast<std::uint8_t>(t)].variant; }

std::optional<CommandType> command_type_from_name(std::string_view text) {
    // The match is exact and case-sensitive against the first spelling: "MoveTo" does not find
    // MOVE_TO. A command absent from k_command_types is not found even if the table names it.
    for (CommandType t : k_command_types)
        if (name(t) == text) return t;
    return std::nullopt;
}

std::string NoDiscriminant::message() const {
    return "No discriminant in enum `" + std::string(enumeration) + "` matches the value `" + std::to_string(value) +
           "`";
}

std::expected<CommandType, NoDiscriminant> command_type_from_byte(std::uint8_t code) {
    // The check must come before the cast, which would accept any byte.
    if (!is_command_code(code)) return std::unexpected(NoDiscriminant{"CommandType", code});
    return static_cast<CommandType>(code);
}

std::string_view name(CommandCategory c) {
    switch (c) {
        case CommandCategory::MOVING: return "MOVING";
        case CommandCategory::STATE: return "STATE";
        case CommandCategory::MARKER: return "MARKER";
    }
    // Reached only by a value outside the listed cases; leaving out a default label lets compilers
    // warn when a new enumerator is not handled.
    return {};
}

// Every value other than RASTER_FILL reads as VECTOR_OUTLINE, so a further section type needs its
// own branch here and in debug_name.
std::string_view name(SectionType t) { return t == SectionType::RASTER_FILL ? "RASTER_FILL" : "VECTOR_OUTLINE"; }

std::string_view debug_name(SectionType t) { return t == SectionType::RASTER_FILL ? "RasterFill" : "VectorOutline"; }

// Accepts the spellings of name, not those of debug_name.
std::optional<SectionType> section_type_from_name(std::string_view text) {
    if (text == "VECTOR_OUTLINE") return SectionType::VECTOR_OUTLINE;
    if (text == "RASTER_FILL") return SectionType::RASTER_FILL;
    return std::nullopt;
}

std::string_view name(RasterMode m) {
    switch (m) {
        case RasterMode::VARIABLE_POWER: return "VARIABLE_POWER";
        case RasterMode::CONSTANT_POWER: return "CONSTANT_POWER";
        case RasterMode::DEPTH_MAP: return "DEPTH_MAP";
        case RasterMode::DITHER: return "DITHER";
    }
    return {};
}

std::string_view debug_name(RasterMode m) {
    switch (m) {
        case RasterMode::VARIABLE_POWER: return "VariablePower";
        case RasterMode::CONSTANT_POWER: return "ConstantPower";
        case RasterMode::DEPTH_MAP: return "DepthMap";
        case RasterMode::DITHER: return "Dither";
    }
    return {};
}

std::optional<RasterMode> raster_mode_from_byte(std::uint8_t b) {
    // Bytes 1 to 4 pass, while 0 and 5 give nothing. The cast checks nothing itself, so these
    // bounds must follow the enumerators' values.
    if (b < 1 || b > 4) return std::nullopt;
    return static_cast<RasterMode>(b);
}

}  // namespace kelvane::ops
