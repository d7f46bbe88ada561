// kelvane.ops.part: the workpiece classes that live in the package itself (FaceState and Part from
// part/part.cpp, then StockRegion).
//
// StockRegion holds the core value; the cleared-area methods borrow it for a call through
// bind::Shared<kelvane::ops::part::StockRegion>.
#include "ops/part/stock_region.hpp"

#include <string>

#include "python/bind/bind.hpp"
#include "python/ops/finite_rings.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::ops {
namespace {

using Region = ::kelvane::ops::part::StockRegion;
using Points = bind::PolygonArg;
using Rings = bind::PolygonsArg;

// The region is built in a local, so an argument that fails conversion or a finiteness check
// raises before any StockRegion reaches Python. Both arguments are converted before either is
// checked, so a malformed islands argument is reported ahead of a non-finite boundary. Without
// islands the list stays empty.
Region make_stock_region(PyTypeObject*, const bind::Call& a) {
    Region r;
    r.boundary = a.get<Points>(0);
    if (auto islands = a.get_optional<Rings>(1)) r.islands = std::move(*islands);
    require_finite_ring(r.boundary, "boundary");
    require_finite_rings(r.islands, "islands");
    return r;
}

// The interpreter calls this directly, so guard turns a C++ exception into the null return that
// signals an error. A square with one island prints as StockRegion(boundary_len=4, islands=1):
// vertices for the boundary, rings for the islands.
PyObject* repr_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<Region> r(self);
        const std::string text = "StockRegion(boundary_len=" + std::to_string(r->boundary.size()) +
                                 ", islands=" + std::to_string(r->islands.size()) + ")";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

}  // namespace

// The package's other classes are added first. finish comes last, once the constructor, the two
// read-only properties and the repr slot are in place.
void fill_part(bind::Module& m) {
    part::add_part_classes(m);
    bind::Class<Region> c("kelvane.ops.part.StockRegion",
                          "StockRegion(boundary, islands=None)\n--\n\n"
                          "Boundary and islands of a workpiece — the geometric input to\nclearing operations.");
    c.init<make_stock_region>("StockRegion(boundary, islands=None)")
        .readonly<&Region::boundary>("boundary", "Outer boundary polygon as ``[(x, y), ...]``.")
        .readonly<&Region::islands>("islands", "List of island polygons, each ``[(x, y), ...]``.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot));
    c.finish(m, "StockRegion");
}

}  // namespace kelvane::python::ops
