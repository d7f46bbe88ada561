#pragma once
// SVG path data to geometry: one Geometry per subpath, in text order.  Every point is mapped through the
// caller's matrix and then divided by the two scales (z = 0); straight segments become lines, quadratic
// and cubic Béziers at least 20 lines each (more where the chord error in output units would pass the
// tolerance), elliptical arcs one native arc or a chain of cubic Béziers within the tolerance.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "geo/geometry.hpp"
#include "geo/matrix.hpp"
#include "lib/error.hpp"

namespace kelvane::svg {

// Whether both scales can divide path points: finite and non-zero (negative ones mirror).
bool valid_scales(double scale_x, double scale_y);

// Whether the linear part of the mapping point -> (matrix · point) / scales is a similarity (a rotation,
// a uniform scale and possibly a mirror), so that it takes circles to circles.
bool is_similarity(const geo::Matrix& transform, double scale_x, double scale_y);

// The chord tolerance of curve flattening, in output units (mm when the mapping gives mm).
inline constexpr double k_default_tolerance = 0.01;
// The curve pieces one import may add beyond the least counts (20 lines a Bézier, a quarter turn an arc
// piece): a tiny tolerance or huge coordinates could otherwise ask for any number of lines.
inline constexpr std::uint64_t k_max_extra_curve_pieces = std::uint64_t{1} << 24;

// How curves are flattened, and the extra pieces left to the whole import (shared by all its parses).
struct CurveBudget {
    std::uint64_t left = k_max_extra_curve_pieces;
};
struct FlattenOptions {
    double tolerance = k_default_tolerance;  // finite and positive (the caller checks)
    CurveBudget* budget = nullptr;           // nothing: the parse's own budget
};

// ValueError text of an import whose curves would need more than the budget.
inline constexpr const char* k_curve_budget_message =
    "flattening the SVG curves within the tolerance needs more than 16777216 extra pieces";

// The state of one parse and its handlers, one per path command, each taking the absolute flag and the
// segment's numbers in the grammar's order.  Bookkeeping is in untransformed path coordinates; the mapping
// applies only where a point is written into a command.
class PathBuildContext {
public:
    PathBuildContext(const geo::Matrix& transform, double scale_x, double scale_y, FlattenOptions options = {})
        : transform_(transform), scale_x_(scale_x), scale_y_(scale_y),
          similarity_(is_similarity(transform, scale_x, scale_y)), tolerance_(options.tolerance),
          budget_(options.budget ? options.budget : &own_budget_) {}
    PathBuildContext(const PathBuildContext&) = delete;
    PathBuildContext& operator=(const PathBuildContext&) = delete;

    void handle_moveto(bool absolute, double x, double y);
    void handle_lineto(bool absolute, double x, double y);
    void handle_hline_to(bool absolute, double x);
    void handle_vline_to(bool absolute, double y);
    void handle_cubic_to(bool absolute, double x1, double y1, double x2, double y2, double x, double y);
    void handle_smooth_cubic_to(bool absolute, double x2, double y2, double x, double y);
    void handle_quadratic(bool absolute, double x1, double y1, double x, double y);
    void handle_smooth_quadratic(bool absolute, double x, double y);
    void handle_elliptical_arc(bool absolute, double rx, double ry, double x_axis_rotation, bool large_arc,
                               bool sweep, double x, double y);
    void handle_close_path();

    // Whether a curve needed more extra pieces than the budget had left (it was then drawn with its
    // least count, and the parse's result is refused).
    bool over_budget() const { return over_budget_; }

    // The finished subpaths, the open one (if it has commands) appended.
    std::vector<geo::Geometry> finish() &&;

private:
    geo::Point2 map(geo::Point2 p) const;
    void line_to_mapped(geo::Point2 p);
    // Takes `wanted` pieces (at least `least`) if the budget has the extra ones; else `least`.
    std::uint64_t take_pieces(double wanted, std::uint64_t least);
    // Appends the lines of the cubic from the current point (at least 20, more until the chord error of
    // the mapped curve is within the tolerance); sets the current point to p3.
    void flatten_cubic(geo::Point2 p1, geo::Point2 p2, geo::Point2 p3);
    // The quadratic raised to a cubic and flattened.
    void flatten_quadratic(geo::Point2 q1, geo::Point2 p3);

    std::vector<geo::Geometry> finished_;
    std::optional<geo::Geometry> current_;
    geo::Point2 current_point_{};
    geo::Point2 subpath_start_{};
    std::optional<geo::Point2> last_cubic_control_;
    std::optional<geo::Point2> last_quad_control_;
    const geo::Matrix transform_;
    const double scale_x_, scale_y_;
    const bool similarity_;  // a circular arc may stay a native arc
    const double tolerance_;
    CurveBudget own_budget_;
    CurveBudget* const budget_;
    bool over_budget_ = false;
};

// The subpaths of `path_data`; an empty or blank text gives none.  Malformed data before any segment is
// SvgInvalidPath "no valid SVG path commands found"; after one, the result is what was built up to the
// last good segment.  Curves that would need more extra pieces than the budget has left are ValueError
// k_curve_budget_message.  The scales must satisfy valid_scales (the caller checks).
Result<std::vector<geo::Geometry>> parse_svg_path_data(std::string_view path_data, const geo::Matrix& transform,
                                                       double scale_x, double scale_y, FlattenOptions options = {});

// Every decimal number of a free text, in order: a number starts at a digit, sign or point; "1-2" gives
// 1 and -2, "1.5.5" 1.5 and 0.5; a token that is no number ("-", ".", "1e", "1e+") or overflows to ±inf
// is dropped; other characters are skipped.
std::vector<double> parse_coords(std::string_view text);

}  // namespace kelvane::svg
