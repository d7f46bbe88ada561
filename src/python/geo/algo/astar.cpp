// kelvane.geo.algo.astar
#include "geo/algo/astar.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace astar_core = ::kelvane::geo::algo::astar;
using Polygons = bind::Seq<bind::Seq<bind::PyPoint2D>>;

// Reads its arguments in the Python order, from and to first, while the core function takes the
// polygons first.
bind::Out find_path(const bind::Call& a) {
    const auto from = a.get<bind::PyPoint2D>(0);
    const auto to = a.get<bind::PyPoint2D>(1);
    const auto free_space = a.get<Polygons>(2);
    // A missing obstacles argument becomes an empty list, so the search below has just one form of
    // input to handle.
    const auto obstacles = a.get_optional<Polygons>(3).value_or(std::vector<::kelvane::geo::Polygon>{});
    // This default and the cell size of 1.0 are written again in the signature text of fill_astar;
    // change them together.
    const double margin = a.get<double>(4, 0.0);
    const double cell_size = a.get<double>(5, 1.0);
    try {
        // By the documented rule, a margin of 0.5 with a cell size of 1.0 grows the obstacles by
        // 0.5 + 1.0 / 2 = 1.0.
        auto path = astar_core::find_path(free_space, obstacles, from, to, margin, cell_size);
        // No route is an ordinary result, given as None and not as an exception.
        if (!path) return bind::none();
        return bind::wrap<astar_core::AStarPath>(std::move(*path));
    } catch (const astar_core::GridTooLarge& e) {
        // An oversized grid becomes a Python MemoryError naming both sides. The casts match the
        // %llu in the format, and raise_format must not return, as nothing follows it.
        bind::raise_format(PyExc_MemoryError, "cannot allocate a search grid of %llu x %llu cells",
                           static_cast<unsigned long long>(e.nx), static_cast<unsigned long long>(e.ny));
    }
}

}  // namespace

void fill_astar(bind::Module& m) {
    m.def<find_path>(
        "find_path(from_, to, free_space, obstacles=None, obstacle_margin=0.0, cell_size=1.0)\n--\n\n"
        "Shortest 8-connected route between two points over a grid of square cells.\n\n"
        "Cells are free when their centres lie in a free-space polygon and in no obstacle grown by\n"
        "obstacle_margin + cell_size / 2.  The route is the list of centres of the cells it passes,\n"
        "from the cell nearest from_ to the cell nearest to.\n\n"
        ":param from_: start point (x, y) tuple.\n:param to: goal point (x, y) tuple.\n"
        ":param free_space: polygons the route may use, each a list of (x, y) tuples.\n"
        ":param obstacles: polygons to avoid, or None.\n:param obstacle_margin: clearance from obstacles in mm.\n"
        ":param cell_size: grid cell size in mm.\n"
        ":return: AStarPath, or None when no route exists.");

    // The chain declares three read-only attributes and no constructor; find_path makes the
    // instances through wrap.
    bind::Class<astar_core::AStarPath> c("kelvane.geo.algo.astar.AStarPath", "A route found by find_path.");
    c.readonly<&astar_core::AStarPath::waypoints>("waypoints", "Cell centres from start to goal, as (x, y) tuples.")
        .readonly<&astar_core::AStarPath::visited>("visited", "Number of cells closed by the search.")
        .readonly<&astar_core::AStarPath::length>("length", "Length of the route in mm.");
    c.finish(m, "AStarPath");
}

}  // namespace kelvane::python::geo::algo
