#pragma once
// The one error type of the engine: a tagged value carried by std::expected up to the Python boundary.
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <utility>

namespace kelvane {

// Tag order is fixed: the Python mapping is indexed by it.
enum class ErrorKind : std::uint8_t {
    SvgParseError = 0,
    SvgInvalidPath,
    SvgEmptyPath,
    EmptyGeometry,
    DegenerateGeometry,
    InvalidPolygon,
    ContourError,
    UnknownCommandType,
    InvalidCommand,
    SerializationError,
    MultiAxis,
    NotSingleAxis,
    NestingError,
    ImageError,
    ClippingError,
    FittingError,
    ResumePointNotFound,
    Cancelled,
    RoutingError,
    InternalError,
    // Failures of argument checks and engine work whose text is shown as is, under the named class of
    // the Python standard library (the twenty above keep their prefixed texts).
    ValueError,
    RuntimeError,
    MemoryError,
};
inline constexpr int k_error_kind_count = 23;

// The bit set of machine axes carried by the two axis variants.
struct AxisRepr {
    std::uint8_t bits = 0;
    bool operator==(const AxisRepr&) const = default;
};

class KelvaneError {
public:
    static KelvaneError svg_parse_error(std::string t) { return {ErrorKind::SvgParseError, std::move(t)}; }
    static KelvaneError svg_invalid_path(std::string t) { return {ErrorKind::SvgInvalidPath, std::move(t)}; }
    static KelvaneError svg_empty_path() { return {ErrorKind::SvgEmptyPath, {}}; }
    static KelvaneError empty_geometry() { return {ErrorKind::EmptyGeometry, {}}; }
    static KelvaneError degenerate_geometry(std::string t) { return {ErrorKind::DegenerateGeometry, std::move(t)}; }
    static KelvaneError invalid_polygon(std::uint64_t n) { return {ErrorKind::InvalidPolygon, {}, static_cast<std::int64_t>(n)}; }
    static KelvaneError contour_error(std::string t) { return {ErrorKind::ContourError, std::move(t)}; }
    static KelvaneError unknown_command_type(std::int32_t c) { return {ErrorKind::UnknownCommandType, {}, c}; }
    static KelvaneError invalid_command(std::string t) { return {ErrorKind::InvalidCommand, std::move(t)}; }
    static KelvaneError serialization_error(std::string t) { return {ErrorKind::SerializationError, std::move(t)}; }
    static KelvaneError multi_axis(AxisRepr a) { return {ErrorKind::MultiAxis, {}, a.bits}; }
    static KelvaneError not_single_axis(AxisRepr a) { return {ErrorKind::NotSingleAxis, {}, a.bits}; }
    static KelvaneError nesting_error(std::string t) { return {ErrorKind::NestingError, std::move(t)}; }
    static KelvaneError image_error(std::string t) { return {ErrorKind::ImageError, std::move(t)}; }
    static KelvaneError clipping_error(std::string t) { return {ErrorKind::ClippingError, std::move(t)}; }
    static KelvaneError fitting_error(std::string t) { return {ErrorKind::FittingError, std::move(t)}; }
    static KelvaneError resume_point_not_found(std::string t) { return {ErrorKind::ResumePointNotFound, std::move(t)}; }
    static KelvaneError cancelled() { return {ErrorKind::Cancelled, {}}; }
    static KelvaneError routing_error(std::string t) { return {ErrorKind::RoutingError, std::move(t)}; }
    static KelvaneError internal_error(std::string t) { return {ErrorKind::InternalError, std::move(t)}; }
    static KelvaneError value_error(std::string t) { return {ErrorKind::ValueError, std::move(t)}; }
    static KelvaneError runtime_error(std::string t) { return {ErrorKind::RuntimeError, std::move(t)}; }
    static KelvaneError memory_error(std::string t) { return {ErrorKind::MemoryError, std::move(t)}; }

    ErrorKind kind() const { return kind_; }
    int tag() const { return static_cast<int>(kind_); }
    // Payload of the text variants ("" for the others).
    const std::string& text() const { return text_; }
    // Payload of the numeric variants: vertex count, command code or axis bits.
    std::int64_t number() const { return number_; }

    // The message shown to users (Python exception text).
    std::string message() const;
    // Diagnostic form: SvgParseError("…"), InvalidPolygon(2), MultiAxis(AxisRepr(3)), Cancelled.
    std::string debug() const;
    // Variant name, e.g. "InvalidPolygon".
    const char* name() const;

    bool operator==(const KelvaneError&) const = default;

private:
    KelvaneError(ErrorKind k, std::string t, std::int64_t n = 0) : kind_(k), text_(std::move(t)), number_(n) {}
    ErrorKind kind_;
    std::string text_;
    std::int64_t number_;
};

// Writes the debug form (test and log diagnostics).
std::ostream& operator<<(std::ostream& out, const KelvaneError& e);

template <class T>
using Result = std::expected<T, KelvaneError>;
using Status = std::expected<void, KelvaneError>;

inline std::unexpected<KelvaneError> fail(KelvaneError e) { return std::unexpected<KelvaneError>(std::move(e)); }

// An engine error thrown where it must unwind through code that cannot return it (a third-party
// library's failure deep inside a decomposition).  The binding's guard raises it as its variant, as it
// does an unwrapped Result; everywhere else fallible functions return Result.
struct Failure {
    KelvaneError error;
};

}  // namespace kelvane
