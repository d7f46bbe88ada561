#pragma once
// The SVG document walk: hidden elements skipped with their subtree, transforms composed (C = P · L),
// `use` references expanded at their offset (M = C · T) and guarded against cycles, `defs` and `symbol`
// never entered (but reachable as `use` targets), shapes met in document order.  The walk keeps its own
// stack, so nesting depth costs heap, never native stack; the `use` work of one call is capped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "geo/geometry.hpp"
#include "geo/matrix.hpp"
#include "lib/error.hpp"
#include "svg/color.hpp"
#include "svg/path.hpp"
#include "svg/shape.hpp"
#include "svg/xml.hpp"

namespace kelvane::svg {

// Failure of a document import: an engine error (a parse error, the curve budget), or the `use`
// expansion cap.
struct ImportError {
    std::optional<KelvaneError> error;  // nothing: the expansion cap was reached
    static constexpr const char* k_use_limit_message = "SVG use expansion limit exceeded";
};
template <class T>
using ImportResult = std::expected<T, ImportError>;

}  // namespace kelvane::svg

namespace kelvane::svg::traverse {

// The expansion work of one call: every `use` expansion and every element walked inside one counts 1.
// References that fan out multiply their targets; past this the walk stops.
inline constexpr std::uint64_t k_max_use_expansions = 1'000'000;

// The state of one top-level call, shared by all the walks it makes.
struct WalkContext {
    const xml::Document& document;
    double scale_x = 1, scale_y = 1;
    double tolerance = k_default_tolerance;  // of curve flattening, in output units
    // The references whose targets are being walked now (views into the document's text).
    std::unordered_set<std::string_view> expanding{};
    std::uint64_t expansion_work = 0;
    CurveBudget curves{};
    // An error that ends the walk (the curve budget); the walk then returns false.
    std::optional<KelvaneError> failure{};

    FlattenOptions flatten() { return {tolerance, &curves}; }
    // The ImportError of a walk that returned false.
    ImportError import_error() const { return {failure}; }
};

// Called for each visible shape element, in document order, with its current transform.
class ShapeVisitor {
public:
    virtual void shape(xml::Element e, shape::ShapeKind kind, const geo::Matrix& current) = 0;

protected:
    ~ShapeVisitor() = default;
};

// Walks `e` with parent transform `parent`; false when the expansion cap was reached or a visitor set
// `failure` (the visitor has then seen a prefix of the shapes).  The expansion set is as it was on entry
// when it returns.  With `show_root`, `e` is walked even when it is hidden itself (a hidden layer taken
// on request).
bool walk(WalkContext& ctx, xml::Element e, const geo::Matrix& parent, ShapeVisitor& visitor, bool show_root = false);

// The walk appending each shape's geometries (parse_svg_path_data with the current transform and the
// context's scales and tolerance) to `out`; a shape whose path data fails contributes nothing, while the
// curve budget's error ends the walk.
bool traverse_element(WalkContext& ctx, xml::Element e, const geo::Matrix& parent, std::vector<geo::Geometry>& out,
                      bool show_root = false);

// The value of the first attribute with local name `href`, leading '#' characters removed; nothing
// without one.
std::optional<std::string_view> resolve_use_href(xml::Element use);

// The first element in document order, the root included, whose first `id` equals `id`.
xml::Element find_element_by_id(const xml::Document& document, std::string_view id);

// A `use` offset: the whole-text decimal of its `x` or `y`, 0 when missing or not a number.
double use_offset(xml::Element use, std::string_view name);

// The colour bucket keys of a shape, never empty: "#rrggbb" texts or "_no_color".  Under Any, the fill's
// key then the stroke's when it differs.
std::vector<std::string> bucket_keys_for(xml::Element element, color::ColorAttr color_attr);

// Geometries by colour key, keys in ascending byte order ("#" keys before "_no_color").
using BucketMap = std::map<std::string, std::vector<geo::Geometry>, std::less<>>;

// The walk filing each shape's geometries under every one of its bucket keys (a two-key shape is parsed
// for each); a key gets an entry even when the shape's path data yields nothing.  False when the
// expansion cap was reached.
bool traverse_by_color_impl(WalkContext& ctx, xml::Element e, const geo::Matrix& parent, color::ColorAttr color_attr,
                            BucketMap& buckets);

}  // namespace kelvane::svg::traverse
