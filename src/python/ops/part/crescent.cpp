// kelvane.ops.part.crescent
#include "ops/part/crescent.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::ops::part {
namespace {

namespace core = ::kelvane::ops::part;

// Inputs with this many points and more are measured with the GIL released (the rings are copies by then).
constexpr std::size_t k_release_gil_points = 2048;

// The arguments are converted in full before anything is measured, so the measurement itself works
// on C++ values and needs no interpreter lock.
bind::Out crescent_cut_area(const bind::Call& a) {
    const auto c1 = a.get<bind::PyPoint2D>(0);
    const auto c2 = a.get<bind::PyPoint2D>(1);
    const double radius = a.get<double>(2);
    const auto fragments = a.get<bind::PolygonsArg>(3);
    const auto valid_area = a.get<bind::PolygonsArg>(4);
    // The point count of both lists together decides whether the lock is dropped: 1500 fragment
    // points and 600 area points make 2100, which is over the limit, while 2000 points in total
    // run with the lock held.
    std::size_t points = 0;
    for (const auto& p : fragments) points += p.size();
    for (const auto& p : valid_area) points += p.size();
    // Both branches below run this one lambda, so dropping the lock cannot change the result. It
    // captures by reference, which holds because the call ends before the locals do.
    const auto run = [&] { return core::cut_area(fragments, valid_area, c1, c2, radius); };
    const core::CutArea r = points >= k_release_gil_points ? bind::without_gil(run) : run();
    return bind::tuple_of(r.total, r.left);
}

}  // namespace

void fill_crescent(bind::Module& m) {
    m.def<crescent_cut_area>(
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
