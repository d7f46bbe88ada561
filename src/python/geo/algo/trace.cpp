// kelvane.geo.algo.trace
#include "geo/algo/border.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/algo/boolean_image.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace border_core = ::kelvane::geo::algo::border;

// Contour coordinates are whole pixel numbers: one float object per value, shared by every tuple.
constexpr std::size_t k_max_cached = std::size_t{1} << 16;

bind::Out find_external_contours(const bind::Call& a) {
    const BooleanImage image = read_boolean_image(a.raw(0));
    const std::vector<border_core::Contour> contours = border_core::find_external_contours(image.bytes, image.width, image.height);
    std::vector<bind::Ref> floats(std::min(std::max(image.width, image.height), k_max_cached));
    const auto number = [&](double v) {
        const auto i = static_cast<std::size_t>(v);
        if (i >= floats.size()) return bind::own(PyFloat_FromDouble(v));
        if (!floats[i]) floats[i] = bind::own(PyFloat_FromDouble(v));
        return floats[i];
    };
    // Tens of thousands of new tuples would start as many collector passes over the whole heap, none of
    // which can free anything built here: the collector pauses until the result is complete.
    struct CollectorPause {
        int was_enabled = PyGC_Disable();
        ~CollectorPause() {
            if (was_enabled) PyGC_Enable();
        }
    } pause;
    bind::Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(contours.size())));
    for (std::size_t c = 0; c < contours.size(); ++c) {
        const border_core::Contour& contour = contours[c];
        bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(contour.size())));
        for (std::size_t k = 0; k < contour.size(); ++k) {
            bind::Ref t = bind::own(PyTuple_New(2));
            PyTuple_SET_ITEM(t.get(), 0, number(contour[k].x).release());
            PyTuple_SET_ITEM(t.get(), 1, number(contour[k].y).release());
            // A pair of floats can take part in no cycle: the collector need not track it.
            PyObject_GC_UnTrack(t.get());
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), t.release());
        }
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(c), list.release());
    }
    return out;
}

constexpr bind::Function k_trace_functions[] = {
    bind::function<find_external_contours>(
        "find_external_contours", {k_boolean_image_param},
        "Outer contours of the shapes in an image, in pixel coordinates.",
        ":returns: A list of contours, each a list of ``(x, y)`` tuples (a closed contour repeats its first point)."),
};

}  // namespace

void fill_trace(bind::Module& m) { bind::define(m, k_trace_functions); }

}  // namespace kelvane::python::geo::algo
