#pragma once
// The stable numeric codes of the command model: command types and their categories, and the section
// types and raster modes that section markers carry.  Codes and names are part of the interchange
// forms of an Ops, so they never change.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::ops {

enum class CommandCategory : std::uint8_t { MOVING = 0, STATE = 1, MARKER = 2 };

enum class CommandType : std::uint8_t {
    MOVE_TO = 1,
    LINE_TO = 2,
    ARC_TO = 3,
    SCAN_LINE = 4,
    DWELL = 5,
    BEZIER_TO = 6,
    QUADRATIC_BEZIER_TO = 7,
    SET_POWER = 10,
    SET_FEED_RATE = 11,
    SET_RAPID_RATE = 12,
    SET_HEAD = 15,
    SET_FREQUENCY = 16,
    SET_PULSE_WIDTH = 17,
    SET_SPINDLE_RPM = 18,
    SET_COOLANT = 20,
    SET_AIR_ASSIST = 21,
    SET_HEAD_COOLANT = 22,
    SET_POWER_MODE = 23,
    CUSTOM = 30,
    JOB_START = 100,
    JOB_END = 101,
    LAYER_START = 102,
    LAYER_END = 103,
    WORKPIECE_START = 104,
    WORKPIECE_END = 105,
    OPS_SECTION_START = 106,
    OPS_SECTION_END = 107,
    STATE_BLOCK_START = 108,
    STATE_BLOCK_END = 109,
};

// Every command type, in code order.
inline constexpr std::array<CommandType, 29> k_command_types = {
    CommandType::MOVE_TO,           CommandType::LINE_TO,           CommandType::ARC_TO,
    CommandType::SCAN_LINE,         CommandType::DWELL,             CommandType::BEZIER_TO,
    CommandType::QUADRATIC_BEZIER_TO, CommandType::SET_POWER,       CommandType::SET_FEED_RATE,
    CommandType::SET_RAPID_RATE,    CommandType::SET_HEAD,          CommandType::SET_FREQUENCY,
    CommandType::SET_PULSE_WIDTH,   CommandType::SET_SPINDLE_RPM,   CommandType::SET_COOLANT,
    CommandType::SET_AIR_ASSIST,    CommandType::SET_HEAD_COOLANT,  CommandType::SET_POWER_MODE,
    CommandType::CUSTOM,            CommandType::JOB_START,         CommandType::JOB_END,
    CommandType::LAYER_START,       CommandType::LAYER_END,         CommandType::WORKPIECE_START,
    CommandType::WORKPIECE_END,     CommandType::OPS_SECTION_START, CommandType::OPS_SECTION_END,
    CommandType::STATE_BLOCK_START, CommandType::STATE_BLOCK_END,
};

// Moving: 1 to 4, 6, 7; marker: 100 to 109; state: the rest (DWELL, 5, among them).
constexpr CommandCategory category(CommandType t) {
    const auto c = static_cast<std::uint8_t>(t);
    if (c >= 100) return CommandCategory::MARKER;
    if (c <= 7 && c != 5) return CommandCategory::MOVING;
    return CommandCategory::STATE;
}

// Whether a byte is one of the 29 command codes.
bool is_command_code(std::uint8_t code);
// The upper-case name: "QUADRATIC_BEZIER_TO".
std::string_view name(CommandType t);
// The name of the command variant: "QuadraticBezierTo", "ScanLine".
std::string_view variant_name(CommandType t);
// The type whose name equals `text` byte for byte (case-sensitive, no trimming).
std::optional<CommandType> command_type_from_name(std::string_view text);

// A byte that is no member of an enumeration.  Its message names both:
// "No discriminant in enum `CommandType` matches the value `8`".
struct NoDiscriminant {
    std::string_view enumeration;
    std::uint8_t value;
    std::string message() const;
    bool operator==(const NoDiscriminant&) const = default;
};
// The type of a code; fails for the 227 bytes that are no command code.
std::expected<CommandType, NoDiscriminant> command_type_from_byte(std::uint8_t code);

// "MOVING", "STATE", "MARKER".
std::string_view name(CommandCategory c);

enum class SectionType : std::uint8_t { VECTOR_OUTLINE = 0, RASTER_FILL = 1 };

// "VECTOR_OUTLINE", "RASTER_FILL".
std::string_view name(SectionType t);
// "VectorOutline", "RasterFill": the form used in messages.
std::string_view debug_name(SectionType t);
// Only the upper-case names are accepted.
std::optional<SectionType> section_type_from_name(std::string_view text);

// How a raster-fill section turns image values into power.  A section marker stores 0 for none.
enum class RasterMode : std::uint8_t { VARIABLE_POWER = 1, CONSTANT_POWER = 2, DEPTH_MAP = 3, DITHER = 4 };

// "VARIABLE_POWER", "CONSTANT_POWER", "DEPTH_MAP", "DITHER".
std::string_view name(RasterMode m);
// "VariablePower", "ConstantPower", "DepthMap", "Dither".
std::string_view debug_name(RasterMode m);
// The mode of a marker byte: none for 0 and for any byte that is no mode.
std::optional<RasterMode> raster_mode_from_byte(std::uint8_t b);

}  // namespace kelvane::ops
