// kelvane.geo.algo.spatial_grid2d
//
// The class holds the core grid by value: another binding reads it with
// bind::Shared<kelvane::geo::algo::spatial_grid2d::SpatialGrid> (or writes it with bind::Exclusive)
// without a copy, many readers or one writer at a time.
#include "geo/algo/spatial_grid2d.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

using Grid = ::kelvane::geo::algo::spatial_grid2d::SpatialGrid;
using ::kelvane::geo::Rect;

// A box: any sequence (not a str) whose first four items are numbers; further items are not read.
struct BBox {};

}  // namespace
}  // namespace kelvane::python::geo::algo

namespace kelvane::python::bind {
// Lets a method ask for a BBox argument and receive the core's Rect: value_type names what convert
// returns, while BBox itself is an empty tag.
template <>
struct Converter<geo::algo::BBox> {
    using value_type = ::kelvane::geo::Rect;
    static value_type convert(PyObject* o) {
        check_sequence(o);
        // PySequence_Fast hands back a list or tuple as it is and copies another sequence into a
        // new list, so the loop below meets just those two forms.
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        double v[4];
        std::size_t n = 0;
        // From the fifth item on the lambda does nothing: (0, 0, 5, 5, "x") gives the box 0, 0, 5,
        // 5 and "x" is not converted.
        for_each_item(fast.get(), [&](PyObject* item) {
            if (n < 4) v[n++] = to_double(item);
        });
        // n counts the numbers stored so far, so (1, 2, 3) raises with "got 3".
        if (n < 4) raise_format(PyExc_ValueError, "bbox must have 4 values (x_min, y_min, x_max, y_max), got %zu", n);
        return {v[0], v[1], v[2], v[3]};
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::geo::algo {
namespace {

// The check is written as !(cell_size > 0.0) because NaN compares false: it is refused together
// with zero and negative sizes, and isfinite then catches positive infinity.
Grid make_grid(PyTypeObject*, const bind::Call& a) {
    const double cell_size = a.get<double>(0);
    // A zero, negative or non-finite size would make cell coordinates meaningless.
    if (!(cell_size > 0.0) || !std::isfinite(cell_size))
        bind::raise(PyExc_ValueError, "cell_size must be a positive finite number");
    return Grid(cell_size);
}

bind::Out insert(const bind::Call& a) {
    // Both arguments are converted before the exclusive borrow starts, since converting a number
    // can run Python code that may itself use this grid.
    const auto [index, box] = a.get_all<std::uint64_t, BBox>();
    // The borrow is a temporary: it ends with this statement, before the result is returned.
    bind::Exclusive<Grid>(a.self)->insert(index, box);
    return bind::none();
}

bind::Out remove(const bind::Call& a) {
    // The binding keeps no record of the box an index was inserted with, so the caller passes it
    // again. Conversion comes before the borrow, as in insert.
    const auto [index, box] = a.get_all<std::uint64_t, BBox>();
    bind::Exclusive<Grid>(a.self)->remove(index, box);
    return bind::none();
}

bind::Out query(const bind::Call& a) {
    const Rect box = a.get<BBox>(0);
    // The shared borrow lives until the return value has been built from the query result, so no
    // writer can change the grid in between.
    return bind::Shared<Grid>(a.self)->query_sorted(box);
}

bind::Out clear(const bind::Call& a) {
    bind::Exclusive<Grid>(a.self)->clear();
    return bind::none();
}

// The cell size in plain decimal notation, the shortest digits that read back (10 for 10.0).
PyObject* repr_slot(PyObject* self) {
    // The interpreter calls this slot directly and cannot take a C++ exception, so the body runs
    // under the guard, with null, CPython's error result for a repr, as the fallback.
    return bind::guard([&]() -> PyObject* {
        const double size = bind::Shared<Grid>(self)->cell_size();
        // Fixed notation can be long: the largest double has 309 digits, and the smallest ones
        // need about 325 characters after "0.", so 400 holds every size make_grid accepts.
        char digits[400];
        const auto r = std::to_chars(digits, digits + sizeof digits, size, std::chars_format::fixed);
        std::string text = "SpatialGrid(cell_size=";
        text.append(digits, r.ptr).push_back(')');
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

}  // namespace

void fill_spatial_grid2d(bind::Module& m) {
    bind::Class<Grid> c("kelvane.geo.algo.spatial_grid2d.SpatialGrid",
                        "SpatialGrid(cell_size)\n--\n\nA grid-based spatial index for fast overlap queries.\n\n"
                        "Divides the 2D plane into fixed-size cells and indexes items by\n"
                        "their bounding box for efficient overlap lookups."
                        "\n\n:param cell_size: Side of a grid cell in mm.");
    // In each docstring the part before "--" is the signature CPython shows for the method, so it
    // has to agree with the argument positions read in the functions above.
    c.init<make_grid>("SpatialGrid(cell_size)")
        .method<insert>("insert($self, index, bbox)\n--\n\nInsert an item into the grid by its bounding box.\n\n"
                        ":param index: Unique identifier for the item.\n"
                        ":param bbox: ``[x_min, y_min, x_max, y_max]`` bounding box.\n:complexity: O(1) amortised")
        .method<remove>("remove($self, index, bbox)\n--\n\nRemove an item from the grid by its bounding box.\n\n"
                        ":param index: Unique identifier for the item.\n"
                        ":param bbox: ``[x_min, y_min, x_max, y_max]`` bounding box.\n"
                        ":complexity: O(cells) where cells = number of grid cells the bbox touches")
        .method<query>("query($self, bbox)\n--\n\nQuery all items whose bounding box overlaps *bbox*.\n\n"
                       ":param bbox: ``[x_min, y_min, x_max, y_max]`` query region.\n"
                       ":returns: Sorted list of matching item indices.\n"
                       ":complexity: O(cells + k) where k = number of matching items")
        .method<clear>("clear($self)\n--\n\nRemove all items from the grid.\n\n:complexity: O(n) where n = number of items")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .unhashable();
    c.finish(m, "SpatialGrid");
}

}  // namespace kelvane::python::geo::algo
