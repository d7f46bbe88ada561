// kelvane.ops.part.crescent
#include "ops/part/crescent.hpp"

#include "python/bind/bind.hpp"
#include "python/fill.hpp"

namespace kelvane::python::ops::part {
namespace {

namespace core = ::kelvane::ops::part;

// Short work: the interpreter lock stays held.
bind::Out cut_area(const bind::Call& a) {
    const auto c1 = a.get<bind::Pair>(0);
    const auto c2 = a.get<bind::Pair>(1);
    const double radius = a.get<double>(2);
    const auto fragments = a.get<bind::PolygonsArg>(3);
    const auto valid_area = a.get<bind::PolygonsArg>(4);
    const core::CutArea r = core::cut_area(fragments, valid_area, c1, c2, radius);
    return bind::tuple_of(r.total, r.left);
}

}  // namespace

void fill_crescent(bind::Module& m) {
    m.def<cut_area>(
        "cut_area(c1, c2, radius, fragments, valid_area)\n--\n\n"
        "Area of disk(c2) - disk(c1) - fragments, intersected with *valid_area*.\n"
        "\n"
        "Returned as (total, left), where left is the portion on the left side of\n"
        "the step vector c1 -> c2.\n"
        "\n"
        ":param c1: Previous centre (x, y).\n"
        ":param c2: Next centre (x, y).\n"
        ":param radius: Disk radius (mm).\n"
        ":param fragments: List of polygons (cleared fragments).\n"
        ":param valid_area: Valid region polygons (intersection).\n"
        ":returns: (total_area, left_area) in mm².\n");
}

}  // namespace kelvane::python::ops::part
