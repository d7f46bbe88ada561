/*
 * Turns a KelvaneError into text in two forms: message() gives the sentence shown to users, and
 * debug() gives the variant name followed by its payload. Both switch on the kind, which decides
 * whether text_ or number_ is read, or neither. debug() takes the name from a table indexed by the
 * tag and the payload's shape from payload_of, while message() spells out each variant itself. A
 * new kind therefore needs an entry in the table and a case in message(), and one in payload_of
 * unless it carries text.
 */
#include "lib/error.hpp"

#include <ostream>

namespace kelvane {
namespace {

// Indexed by tag(), so the order must match ErrorKind. One name too many fails to compile, but one
// too few leaves a null pointer at the end, which debug() would then build a string from.
constexpr const char* k_names[k_error_kind_count] = {
    "SvgParseError", "SvgInvalidPath", "SvgEmptyPath", "EmptyGeometry", "DegenerateGeometry",
    "InvalidPolygon", "ContourError", "UnknownCommandType", "InvalidCommand", "SerializationError",
    "MultiAxis", "NotSingleAxis", "NestingError", "ImageError", "ClippingError",
    "FittingError", "ResumePointNotFound", "Cancelled", "RoutingError", "InternalError",
    "ValueError", "RuntimeError", "MemoryError",
};

enum class Payload { None, Text, Number, Axis };

Payload payload_of(ErrorKind k) {
    switch (k) {
        case ErrorKind::SvgEmptyPath:
        case ErrorKind::EmptyGeometry:
        case ErrorKind::Cancelled: return Payload::None;
        case ErrorKind::InvalidPolygon:
        case ErrorKind::UnknownCommandType: return Payload::Number;
        case ErrorKind::MultiAxis:
        case ErrorKind::NotSingleAxis: return Payload::Axis;
        // A kind not listed above counts as text, so a new one without a payload would print as
        // Name("") until it is added to the None group.
        default: return Payload::Text;
    }
}

std::string axis_debug(std::int64_t bits) { return "AxisRepr(" + std::to_string(bits) + ")"; }

}  // namespace

const char* KelvaneError::name() const { return k_names[tag()]; }

std::string KelvaneError::message() const {
    switch (kind_) {
        case ErrorKind::SvgParseError: return "failed to parse SVG: " + text_;
        case ErrorKind::SvgInvalidPath: return "invalid SVG path data: " + text_;
        case ErrorKind::SvgEmptyPath: return "SVG path data is empty";
        case ErrorKind::EmptyGeometry: return "geometry is empty";
        case ErrorKind::DegenerateGeometry: return "degenerate geometry: " + text_;
        case ErrorKind::InvalidPolygon:
            // The count was stored as a signed 64-bit value; casting back restores those above
            // 2^63 - 1, so 2^64 - 1, held as -1, prints as 18446744073709551615.
            return "polygon must have at least 3 vertices, got " + std::to_string(static_cast<std::uint64_t>(number_));
        case ErrorKind::ContourError: return "contour error: " + text_;
        case ErrorKind::UnknownCommandType: return "unknown command type: " + std::to_string(static_cast<std::int32_t>(number_));
        case ErrorKind::InvalidCommand: return "invalid command: " + text_;
        case ErrorKind::SerializationError: return "serialization error: " + text_;
        case ErrorKind::MultiAxis: return axis_debug(number_) + " combines multiple axes, expected a single axis";
        case ErrorKind::NotSingleAxis: return axis_debug(number_) + " is not a single axis";
        case ErrorKind::NestingError: return "nesting error: " + text_;
        case ErrorKind::ImageError: return "image error: " + text_;
        case ErrorKind::ClippingError: return "clipping error: " + text_;
        case ErrorKind::FittingError: return "fitting error: " + text_;
        case ErrorKind::ResumePointNotFound: return "resume point not found: " + text_;
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::RoutingError: return "routing error: " + text_;
        case ErrorKind::InternalError: return "internal error: " + text_;
        case ErrorKind::ValueError:
        case ErrorKind::RuntimeError:
        case ErrorKind::MemoryError: return text_;
    }
    // Reached only when kind_ holds a value outside the enumerators, since each case above
    // returns.
    return "internal error: unknown error kind";
}

std::string KelvaneError::debug() const {
    std::string out = name();
    switch (payload_of(kind_)) {
        case Payload::None: break;
        case Payload::Text: {
            out += "(\"";
            for (char c : text_) {
                // Quotes and backslashes get a backslash so the closing quote stays unambiguous:
                // a"b becomes a\"b. Other characters, newlines included, pass through unchanged.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += "\")";
            break;
        }
        case Payload::Number:
            out += "(" + (kind_ == ErrorKind::InvalidPolygon ? std::to_string(static_cast<std::uint64_t>(number_))
                                                             : std::to_string(static_cast<std::int32_t>(number_))) + ")";
            break;
        case Payload::Axis: out += "(" + axis_debug(number_) + ")"; break;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const KelvaneError& e) { return out << e.debug(); }

}  // namespace kelvane
