// Geometry: offsetting, duplicate and gap cleanup, contour order and winding in place, joining and closing
// open contours, splitting into contours, and matching, crossing and enclosure tests.
#include "geo/algo/analysis.hpp"
#include "geo/algo/cleanup.hpp"
#include "geo/algo/curves/fitting.hpp"
#include "geo/algo/curves/simplify.hpp"
#include "geo/algo/intersect.hpp"
#include "geo/algo/offset.hpp"
#include "geo/algo/topology.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
namespace topo = ::kelvane::geo::algo::topology;
using bind::Ref;
using core::Command;
using core::Geometry;

// Replaces the held value by f(value) as a whole.
template <class F>
Ref replace(const bind::Call& a, F&& f) {
    // The exclusive borrow covers both the computation and the assignment. f builds a separate
    // result first, so if it throws, the geometry keeps its old value. Callers convert their
    // arguments beforehand.
    bind::Exclusive<Geometry> g(a.self);
    *g = f(*g);
    return self_ref(a);
}

// The contours joined from an empty geometry: last_move_to at the origin, the flag the and of theirs.
Geometry joined(std::span<const Geometry> contours) {
    // No contours give an empty geometry with the flag at its default.
    Geometry out;
    for (const Geometry& c : contours) {
        out.commands.insert(out.commands.end(), c.commands.begin(), c.commands.end());
        // One contour with a false flag makes the result false, whatever the others hold: true,
        // false, true gives false.
        out.uniform_scalable = out.uniform_scalable && c.uniform_scalable;
    }
    return out;
}

// Takes the vector by value so the geometries can be moved into their Python objects. No type is
// passed on, so the items are plain Geometry objects even when the method was called on a
// subclass.
Ref geometry_list(std::vector<Geometry> gs) {
    Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(gs.size())));
    for (std::size_t i = 0; i < gs.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrap_geometry(std::move(gs[i])).release());
    return list;
}

// The amount is converted before replace borrows the geometry, and the sign goes to the core
// unchanged.
bind::Out grow(const bind::Call& a) {
    const double amount = a.get<double>(0);
    return replace(a, [&](const Geometry& g) { return core::algo::offset::grow_geometry(g, amount); });
}

namespace clean = ::kelvane::geo::algo::cleanup;

// Replaces the commands only: last_move_to and uniform_scalable stay.
template <class F>
Ref replace_commands(const bind::Call& a, F&& f) {
    bind::Exclusive<Geometry> g(a.self);
    // An empty geometry is left as it is without calling f. Otherwise f reads the old commands and
    // returns a new vector, which is assigned once it is complete.
    if (!g->commands.empty()) g->commands = f(g->commands);
    return self_ref(a);
}

// Moves the geometry of a core result into a Python object and pairs it with the count, giving for
// example (geometry, 2).
Ref counted(std::pair<Geometry, std::size_t> r) {
    return bind::tuple_of(wrap_geometry(std::move(r.first)), bind::to_py(r.second));
}

// Works on the command vector alone, so it goes through replace_commands and not replace.
bind::Out cleanup(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    return replace_commands(a, [&](const auto& c) { return clean::remove_duplicate_segments(c, tolerance); });
}

bind::Out close_gaps(const bind::Call& a) {
    // Leaving the argument out and passing None both give 0.5. An explicit 0 is kept as 0, since
    // value_or looks at presence and not at the value.
    const double tolerance = a.get_optional<double>(0).value_or(0.5);
    return replace_commands(a, [&](const auto& c) { return clean::close_geometry_gaps_from_array(c, tolerance); });
}

bind::Out simplify(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    bind::Exclusive<Geometry> g(a.self);
    // Fewer than three commands, such as a move and one line, have no point between two others
    // that could be dropped, so they stay untouched.
    if (g->commands.size() >= 3) g->commands = ::kelvane::geo::algo::curves::simplify_data(g->commands, tolerance);
    return self_ref(a);
}

// Hands fitting progress to a Python callable as two ints, ignoring what it returns.  An Exception it
// raises goes to the unraisable hook and the fitting goes on; anything else (KeyboardInterrupt,
// SystemExit, or a failure to build the arguments) is kept and stops the fitting, never calling again.
class FitCallback {
public:
    // The total never changes during one fitting: its int is made once.
    FitCallback(PyObject* f, std::size_t total) : f_(Ref::borrow(f)), total_(bind::own(PyLong_FromSize_t(total))) {}

    // The return value tells the fitting whether to go on: true after a normal call or an ignored
    // Exception, false once something has been kept for raise_kept.
    bool operator()(std::size_t done) {
        // steal accepts a null result here, which the next line tests, so a failure to make the
        // int is handled below and not thrown through the fitting code.
        const Ref d = Ref::steal(PyLong_FromSize_t(done));
        if (d) {
            PyObject* argv[] = {d.get(), total_.get()};
            // r exists only for this test, so whatever the callable returned is released at once.
            if (Ref r = Ref::steal(PyObject_Vectorcall(f_.get(), argv, 2, nullptr))) return true;
            if (PyErr_ExceptionMatches(PyExc_Exception)) {
                // Reporting also clears the Python error, so the next call starts without a
                // pending exception.
                PyErr_WriteUnraisable(f_.get());
                return true;
            }
        }
        PyObject *type, *value, *traceback;
        // Reached with an error set, either from the callable or from making the int. A
        // MemoryError from making the int is kept although it is an Exception, because the check
        // above sits inside the branch where the int exists. Fetching clears the error indicator,
        // so the rest of the fitting runs without a pending one.
        PyErr_Fetch(&type, &value, &traceback);
        // PyErr_Fetch hands over ownership of the three objects, and value and traceback may be
        // null.
        type_ = Ref::steal(type), value_ = Ref::steal(value), traceback_ = Ref::steal(traceback);
        return false;
    }
    // Raises the kept exception, if any.
    void raise_kept() {
        // The type is set whenever an exception was kept, so it alone decides.
        if (!type_) return;
        // PyErr_Restore takes the references back, which is why they are released. The thrown
        // Error then tells the binding layer that the Python error is already set.
        PyErr_Restore(type_.release(), value_.release(), traceback_.release());
        throw bind::Error{};
    }

private:
    // f_ and total_ are held for the whole fitting, so the callable stays alive even if Python
    // code drops its own reference meanwhile.
    Ref f_, total_, type_, value_, traceback_;
};

// The commands are fitted under a shared borrow, so a callback may read the geometry (it sees the old
// value) but a changing call is refused; the result replaces the commands only once the fitting is over.
Ref fit(const bind::Call& a, double tolerance, bool beziers, bool arcs, PyObject* on_progress) {
    // Declared outside the block so the result outlives the shared borrow. That borrow has to end
    // before the exclusive one below, which it would otherwise block.
    std::vector<Command> fitted;
    {
        bind::Shared<Geometry> g(a.self);
        // Nothing to fit, so the callback is not called and the geometry stays as it is.
        if (g->commands.empty()) return self_ref(a);
        namespace curves = ::kelvane::geo::algo::curves;
        if (on_progress) {
            FitCallback callback(on_progress, g->commands.size());
            // The fitting also reports a total, which the lambda drops because the callback
            // already holds that number as a Python int.
            fitted = curves::fit_curves(g->commands, tolerance, beziers, arcs,
                                        [&](std::size_t d, std::size_t) { return callback(d); });
            // A stopped fitting leaves through this throw, so the incomplete result is discarded
            // and the geometry keeps its old commands.
            callback.raise_kept();
        } else {
            fitted = curves::fit_curves(g->commands, tolerance, beziers, arcs);
        }
    }
    // Only the commands are exchanged; last_move_to and uniform_scalable keep their values.
    bind::Exclusive<Geometry>(a.self)->commands = std::move(fitted);
    return self_ref(a);
}

bind::Out fit_curves(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    const bool beziers = a.get<bool>(1, true), arcs = a.get<bool>(2, true);
    // A missing argument and None both become null, which selects the call without progress
    // reports.
    PyObject* on_progress = a.has(3) && a.raw(3) != Py_None ? a.raw(3) : nullptr;
    // Checked before the geometry is looked at, so a wrong on_progress raises TypeError even for
    // an empty geometry, where it would not be called.
    if (on_progress && !PyCallable_Check(on_progress))
        bind::raise(PyExc_TypeError, "argument 'on_progress': '" + bind::type_name(on_progress) +
                                         "' object is not callable or None");
    return fit(a, tolerance, beziers, arcs, on_progress);
}

// The two flags say what is kept: false for Beziers has them flattened and refitted, true for arcs
// leaves them alone. fit_curves keeps both by default.
bind::Out fit_arcs(const bind::Call& a) { return fit(a, a.get<double>(0), false, true, nullptr); }

// Leaves this geometry unchanged, unlike cleanup or close_gaps: it reads under a shared borrow and
// returns a new geometry with the number of joins.
bind::Out join_open_contours(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    return counted(clean::join_open_contours(*bind::Shared<Geometry>(a.self), tolerance));
}

// Also returns a new geometry with a count, so a caller can tell from 0 that no contour was
// closed.
bind::Out close_open_contours(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    return counted(clean::close_open_contours(*bind::Shared<Geometry>(a.self), tolerance));
}

// Follows the same pattern: the duplicates are missing from the returned geometry, not from this
// one.
bind::Out remove_duplicate_contours(const bind::Call& a) {
    const double tolerance = a.get<double>(0);
    return counted(clean::remove_duplicate_contours(*bind::Shared<Geometry>(a.self), tolerance));
}

// Both sides are borrowed for reading, so comparing a geometry with itself is allowed: shared
// borrows do not exclude each other.
bind::Out matches(const bind::Call& a) {
    auto other = a.get<bind::Shared<Geometry>>(0);
    const double tolerance = a.get<double>(1);
    bind::Shared<Geometry> g(a.self);
    return clean::geometries_match(*g, *other, tolerance);
}

// This and the next two functions hand the whole geometry to the core, so last_move_to and the
// flag come from the core's result and not from the old value.
bind::Out reverse_contour(const bind::Call& a) {
    return replace(a, [](const Geometry& g) { return topo::reverse_contour(g); });
}

bind::Out close_all_contours(const bind::Call& a) {
    return replace(a, [](const Geometry& g) { return topo::close_all_contours(g); });
}

bind::Out remove_inner_edges(const bind::Call& a) {
    return replace(a, [](const Geometry& g) { return topo::remove_inner_edges(g); });
}

// Splits the path, lets the core set the directions across the whole set of contours, since outer
// or hole depends on the others, and strings them together again. The result comes from joined, so
// last_move_to returns to the origin.
bind::Out normalize_winding_orders(const bind::Call& a) {
    return replace(a, [](const Geometry& g) {
        return joined(topo::normalize_winding_orders(topo::split_into_contours(g)));
    });
}

// The same split and join, but the core may return fewer contours. If none remain, the geometry
// becomes empty.
bind::Out filter_to_external_contours(const bind::Call& a) {
    return replace(a, [](const Geometry& g) {
        return joined(topo::filter_to_external_contours(topo::split_into_contours(g)));
    });
}

// The contours are separate geometries: changing one in Python does not change this geometry.
bind::Out split_into_contours(const bind::Call& a) {
    return geometry_list(topo::split_into_contours(*bind::Shared<Geometry>(a.self)));
}

// Adds a filter to split_into_contours: contours that draw nothing are left out, so positions in
// the two lists can differ.
bind::Out split_drawn_contours(const bind::Call& a) {
    return geometry_list(topo::drawn_contours(topo::split_into_contours(*bind::Shared<Geometry>(a.self))));
}

// Groups where split_into_contours separates: an outline with one hole gives a single geometry
// here and two there.
bind::Out split_into_components(const bind::Call& a) {
    return geometry_list(topo::split_into_components(*bind::Shared<Geometry>(a.self)));
}

bind::Out split_inner_and_outer_contours(const bind::Call& a) {
    // The borrow ends with this statement. What follows works on the split contours alone and no
    // longer needs the geometry.
    std::vector<Geometry> contours = topo::split_into_contours(*bind::Shared<Geometry>(a.self));
    // The core answers with positions in contours, not with geometries; pick turns each list of
    // positions into a Python list.
    const auto [inner, outer] = topo::split_inner_and_outer_contours(contours);
    auto pick = [&](const std::vector<std::size_t>& idx) {
        std::vector<Geometry> out;
        out.reserve(idx.size());
        // Copies rather than moves, so contours stays intact for the second call of pick.
        for (std::size_t i : idx) out.push_back(contours[i]);
        return geometry_list(std::move(out));
    };
    // C++ does not fix which pick runs first, but the tuple order is fixed: inner, then outer.
    return bind::tuple_of(pick(inner), pick(outer));
}

bind::Out get_valid_contours_data(const bind::Call& a) {
    const std::vector<Geometry> contours = topo::split_into_contours(*bind::Shared<Geometry>(a.self));
    Ref list = bind::own(PyList_New(0));
    for (std::size_t i = 0; i < contours.size(); ++i) {
        // Each contour is passed alone, as a span of one, so i is known to be its position. An
        // empty answer means the contour was not valid. If the second of three is dropped, the
        // list has two entries with original_index 0 and 2.
        const auto rec = topo::get_valid_contours_data(std::span(&contours[i], 1));
        if (rec.empty()) continue;
        Ref d = bind::own(PyDict_New());
        // rec[0].geo points at a contour, so contours has to outlive the record; the Python object
        // gets its own copy. PyDict_SetItemString adds its own reference, so get is used here
        // where PyList_SET_ITEM needs release.
        bind::check_status(PyDict_SetItemString(d.get(), "geo", wrap_geometry(*rec[0].geo).get()));
        bind::check_status(PyDict_SetItemString(d.get(), "vertices", bind::to_py(rec[0].vertices).get()));
        bind::check_status(PyDict_SetItemString(d.get(), "is_closed", rec[0].is_closed ? Py_True : Py_False));
        bind::check_status(PyDict_SetItemString(d.get(), "original_index", bind::to_py(i).get()));
        // PyList_Append takes a reference of its own as well, and d drops the local one at the end
        // of the round.
        bind::check_status(PyList_Append(list.get(), d.get()));
    }
    return list;
}

// The order matters: this geometry is the outer one and the argument the inner one. Both are only
// read.
bind::Out encloses(const bind::Call& a) {
    auto other = a.get<bind::Shared<Geometry>>(0);
    bind::Shared<Geometry> g(a.self);
    return core::algo::analysis::does_enclose(*g, *other);
}

bind::Out intersects_with(const bind::Call& a) {
    auto other = a.get<bind::Shared<Geometry>>(0);
    bind::Shared<Geometry> g(a.self);
    // An empty path can neither cross nor touch another, so the answer is false without asking the
    // core.
    if (g->commands.empty() || other->commands.empty()) return false;
    return core::algo::intersect::data_intersect(g->commands, other->commands, false, false);
}

// By default a segment end that merely touches another segment does not count; passing True makes
// such touches count as well.
bind::Out has_self_intersections(const bind::Call& a) {
    const bool fail_on_t_junction = a.get<bool>(0, false);
    bind::Shared<Geometry> g(a.self);
    if (g->commands.empty()) return false;
    return core::algo::intersect::check_self_intersection_from_array(g->commands, fail_on_t_junction);
}

}  // namespace

// The return lines reflect two groups: methods that change the geometry and return self, and
// methods that leave it alone and return new objects or a bool. tolerance=None in close_gaps
// matches the optional read in the code, where None stands for 0.5.
void add_contours(GeometryClass& c) {
    c.method<grow>("grow($self, amount)\n--\n\nOffset (grow/shrink) the geometry by the given amount.\n\n"
            ":param amount: Positive to grow, negative to shrink.\n:returns: self\n:complexity: O(n log n)")
        .method<cleanup>("cleanup($self, tolerance)\n--\n\n"
            "Drop the segments that retrace an earlier one of their sub-path, forwards or backwards.\n\n"
            ":param tolerance: Distance in mm within which points and shapes agree.\n:returns: self\n"
            ":complexity: O(n)")
        .method<close_gaps>("close_gaps($self, tolerance=None)\n--\n\n"
            "Close gaps between sub-paths and snap nearly closed sub-paths shut, keeping the command count.\n\n"
            ":param tolerance: Largest gap in mm (strictly less closes); None means 0.5.\n:returns: self\n"
            ":complexity: O(n)")
        .method<simplify>("simplify($self, tolerance)\n--\n\n"
            "Drop the points of line runs that lie within the tolerance of the chord (Ramer-Douglas-Peucker); "
            "curves and moves stay.\n\n:param tolerance: Distance in mm.\n:returns: self\n"
            ":complexity: O(n log n) typical")
        .method<fit_curves>("fit_curves($self, tolerance, beziers=True, arcs=True, on_progress=None)\n--\n\n"
            "Refit runs of lines as lines and arcs within the tolerance.\n\n:param tolerance: Distance in mm.\n"
            ":param beziers: Keep Bezier curves as they are (else flatten and refit them).\n"
            ":param arcs: Keep arcs as they are (else flatten and refit them).\n"
            ":param on_progress: None, or a callable taking (processed, total) commands; an Exception it raises "
            "is reported as unraisable and ignored.\n:returns: self\n:complexity: O(n log n) typical")
        .method<fit_arcs>("fit_arcs($self, tolerance)\n--\n\n"
            "Refit lines and Bezier curves as lines and arcs within the tolerance; arcs stay.\n\n"
            ":param tolerance: Distance in mm.\n:returns: self\n:complexity: O(n log n) typical")
        .method<reverse_contour>("reverse_contour($self)\n--\n\nReverse the direction of the path.\n\n"
            ":returns: self\n:complexity: O(n)")
        .method<close_all_contours>("close_all_contours($self)\n--\n\n"
            "Close every open contour with a line back to its start.\n\n:returns: self\n:complexity: O(n)")
        .method<remove_inner_edges>("remove_inner_edges($self)\n--\n\n"
            "Drop the holes: keep the outer closed contours and the open ones.\n\n:returns: self\n"
            ":complexity: O(n log n)")
        .method<normalize_winding_orders>("normalize_winding_orders($self)\n--\n\n"
            "Wind outer boundaries counter-clockwise and holes clockwise.\n\n:returns: self\n"
            ":complexity: O(n log n)")
        .method<filter_to_external_contours>("filter_to_external_contours($self)\n--\n\n"
            "Keep only the outer boundaries and the islands inside holes.\n\n:returns: self\n"
            ":complexity: O(n log n)")
        .method<join_open_contours>("join_open_contours($self, tolerance)\n--\n\n"
            "Chain open contours whose end points meet within the tolerance, reversing them where needed; "
            "a chain whose own ends then meet is closed.\n\n:param tolerance: Distance in mm.\n"
            ":returns: (new Geometry, number of joins)\n:complexity: O(n log n)")
        .method<close_open_contours>("close_open_contours($self, tolerance)\n--\n\n"
            "Close every open contour whose ends lie within the tolerance with a line between them.\n\n"
            ":param tolerance: Distance in mm.\n:returns: (new Geometry, number closed)\n:complexity: O(n)")
        .method<remove_duplicate_contours>("remove_duplicate_contours($self, tolerance)\n--\n\n"
            "Remove the contours that repeat an earlier one within the tolerance, in either direction and from "
            "any start point.\n\n:param tolerance: Distance in mm.\n:returns: (new Geometry, number removed)\n"
            ":complexity: O(n)")
        .method<split_into_contours>("split_into_contours($self)\n--\n\nOne new geometry per contour.\n\n"
            ":returns: list of Geometry\n:complexity: O(n)")
        .method<split_drawn_contours>("split_drawn_contours($self)\n--\n\n"
            "The contours that draw something, as new geometries.\n\n:returns: list of Geometry\n"
            ":complexity: O(n)")
        .method<split_into_components>("split_into_components($self)\n--\n\n"
            "One new geometry per connected component: an outline with the contours inside it.\n\n"
            ":returns: list of Geometry\n:complexity: O(n log n)")
        .method<split_inner_and_outer_contours>("split_inner_and_outer_contours($self)\n--\n\n"
            "The contours of odd and of even containment depth.\n\n:returns: (inner, outer) lists of Geometry\n"
            ":complexity: O(n log n)")
        .method<get_valid_contours_data>("get_valid_contours_data($self)\n--\n\n"
            "The closed, non-degenerate contours as dictionaries.\n\n"
            ":returns: list of dict with geo, vertices, is_closed and original_index\n:complexity: O(n)")
        .method<matches>("matches($self, other, tolerance)\n--\n\n"
            "Whether both geometries draw the same contours within the tolerance, in any order, direction or "
            "start point; empty geometries never match.\n\n:param other: The geometry to compare.\n"
            ":param tolerance: Distance in mm.\n:returns: bool\n:complexity: O(n)")
        .method<encloses>("encloses($self, other)\n--\n\nWhether this geometry encloses another.\n\n"
            ":param other: The geometry to test.\n:returns: bool\n:complexity: O(n log n)")
        .method<intersects_with>("intersects_with($self, other)\n--\n\nWhether the two paths cross or touch.\n\n"
            ":param other: The geometry to test.\n:returns: bool\n:complexity: O(n log n)")
        .method<has_self_intersections>("has_self_intersections($self, fail_on_t_junction=False)\n--\n\n"
            "Whether a subpath crosses itself.\n\n"
            ":param fail_on_t_junction: Count touches at segment ends too.\n:returns: bool\n"
            ":complexity: O(n log n)");
}

}  // namespace kelvane::python::geo
