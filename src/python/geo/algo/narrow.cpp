// kelvane.geo.algo.narrow
#include "geo/algo/narrow.hpp"

#include <optional>
#include <vector>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::geo::algo {
namespace {

using ::kelvane::geo::Point2;
using ::kelvane::geo::Polygon;
using Points = bind::Seq<bind::PyPoint2D>;

// Holds the converted arguments between reading and the core call. It owns its vectors, so they
// stay valid for the whole call.
struct PassagesCall {
    Polygon polygon;
    std::optional<std::vector<Polygon>> holes;  // None: none
    double max_width = 0;
};

// Used both by read_record to fill PassagesCall and by the Door to build the help text, which
// keeps argument names and documentation together.
constexpr bind::Row<PassagesCall> k_fields[] = {
    bind::arg_row<Points, &PassagesCall::polygon>("polygon", nullptr, "Polygon as a list of ``(x, y)`` points in mm."),
    bind::arg_row<bind::Seq<Points>, &PassagesCall::holes>("holes", "None", "Optional hole polygons (None: none)."),
    bind::arg_row<double, &PassagesCall::max_width>("max_width", "10.0", "Widest passage width in mm."),
};

bind::Out find_narrow_passages(const bind::Call& a) {
    const PassagesCall c = bind::read_record(a, k_fields);
    // The core takes a plain list, so None becomes an empty one at this point. The temporary lives
    // until the call returns, and unwrap then takes the passages out of a result that may hold a
    // failure.
    return bind::unwrap(::kelvane::geo::algo::narrow::find_narrow_passages(c.polygon, c.holes.value_or(std::vector<Polygon>{}),
                                                                           c.max_width));
}

}  // namespace

void fill_narrow(bind::Module& m) {
    m.def<find_narrow_passages>(
        bind::Door("find_narrow_passages")
            .fields(k_fields)
            .summary("Find the parts of a pocket narrower than max_width, from per-edge distances to the opposite walls.")
            .closing(":returns: A list of passages, each a list of ``(x, y)`` tuples.")
            .text());
}

}  // namespace kelvane::python::geo::algo
