// kelvane.geo.algo.cylindrical
#include "geo/algo/cylindrical.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/numpy.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace cylindrical_core = ::kelvane::geo::algo::cylindrical;

// The values of numpy.asarray(o).flatten().tolist(), each narrowed to a 32-bit float.  Native float32
// and float64 arrays are read directly (the same values, without a Python float per element); a
// contiguous float32 array is used in place.
struct Floats {
    bind::Ref array;  // keeps a borrowed buffer alive
    bind::Ref pin;    // and in place (bind::pin_buffer)
    // Stays empty when a float32 buffer is used in place; otherwise it holds the narrowed copy.
    std::vector<float> owned;
    // Points either into owned or into the buffer of array. Moving a Floats keeps it valid, since
    // a moved vector hands over its heap block; a copy's view would still point into the source.
    std::span<const float> view;
};

// Takes one of three routes: float32 is viewed in place, float64 is narrowed into owned, and the
// rest, such as integers or byte-swapped floats, goes through a Python list. The name serves the
// error messages.
Floats read_floats(PyObject* o, const char* name) {
    // Looked up on the first call and kept for the life of the process; release() gives up
    // ownership so that no destructor drops the reference at exit. If the lookup throws, the
    // static stays uninitialised and the next call tries again.
    static PyObject* asarray = [] {
        bind::Ref numpy = bind::own(PyImport_ImportModule("numpy"));
        return bind::own(PyObject_GetAttrString(numpy.get(), "asarray")).release();
    }();
    bind::Ref array = bind::own(PyObject_CallOneArg(asarray, o));
    if (PyArray_Check(array.get())) {
        auto* a = reinterpret_cast<PyArrayObject*>(array.get());
        const int type = PyArray_TYPE(a);
        if ((type == NPY_FLOAT || type == NPY_DOUBLE) && PyArray_ISNOTSWAPPED(a)) {
            // Row-major order keeps the numbers of a row together: [[1, 2, 3], [4, 5, 6]] is read
            // as 1 to 6. An array that is not laid out that way, such as a transposed one, is
            // copied here or in the next step, so the data can be read as one run of n values.
            bind::Ref flat = bind::own(PyArray_Ravel(a, NPY_CORDER));
            auto* f = reinterpret_cast<PyArrayObject*>(flat.get());
            bind::Ref contiguous = bind::own(reinterpret_cast<PyObject*>(PyArray_GETCONTIGUOUS(f)));
            auto* c = reinterpret_cast<PyArrayObject*>(contiguous.get());
            const auto n = static_cast<std::size_t>(PyArray_SIZE(c));
            Floats out;
            if (type == NPY_FLOAT) {
                out.view = {static_cast<const float*>(PyArray_DATA(c)), n};
                // Pinned before the move below, which takes the reference out of contiguous. The
                // pin matters because the caller converts further arguments while this view is in
                // use, and that can run Python code.
                out.pin = bind::pin_buffer(contiguous.get());
                out.array = std::move(contiguous);
                return out;
            }
            out.owned.resize(n);
            const auto* p = static_cast<const double*>(PyArray_DATA(c));
            for (std::size_t i = 0; i < n; ++i) out.owned[i] = static_cast<float>(p[i]);
            out.view = out.owned;
            return out;
        }
    }
    bind::Ref flat = bind::own(PyObject_CallMethod(array.get(), "flatten", nullptr));
    bind::Ref list = bind::own(PyObject_CallMethod(flat.get(), "tolist", nullptr));
    if (!PyList_Check(list.get())) bind::raise_format(PyExc_TypeError, "argument '%s': expected a list of floats", name);
    Floats out;
    out.owned.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list.get())));
    bind::for_each_item(list.get(), [&](PyObject* item) {
        const double v = PyFloat_AsDouble(item);
        // PyFloat_AsDouble returns -1.0 on failure, but also for a genuine -1.0, so the pending
        // error decides. It is cleared first because a TypeError naming the argument and the
        // item's type replaces it.
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            bind::raise_format(PyExc_TypeError, "argument '%s': must be real number, not %s", name,
                               bind::type_name(item).c_str());
        }
        out.owned.push_back(static_cast<float>(v));
    });
    // Set after the last push_back, when the vector's address and size are final.
    out.view = out.owned;
    return out;
}

// The -1 lets NumPy work out the row count: 12 values at width 3 become shape (4, 3). The length
// must be a multiple of width, or reshape raises. The casts match the "n" and "i" format codes,
// which read a Py_ssize_t and an int from the argument list.
bind::Ref reshaped(bind::Ref array, npy_intp width) {
    return bind::own(PyObject_CallMethod(array.get(), "reshape", "(ni)", npy_intp{-1}, static_cast<int>(width)));
}

bind::Out transform_to_cylinder(const bind::Call& a) {
    const Floats verts = read_floats(a.raw(0), "verts");
    const double diameter = a.get<double>(1);
    std::optional<Floats> colors;
    // Omitted and None are treated alike: the core gets an empty optional. The Floats stays in
    // this local because the span passed to the core points into it.
    if (a.has(2) && a.raw(2) != Py_None) colors = read_floats(a.raw(2), "colors");
    const bool degrees_input = a.get<bool>(3, false);
    const double radial_offset = a.get<double>(4, 0.0);

    cylindrical_core::CylinderWrap w;
    // The core's two exceptions are translated here: colours that are too short become ValueError,
    // too many pieces OverflowError. w is declared outside the block because the results are
    // packed after it.
    try {
        std::optional<std::span<const float>> c;
        if (colors) c = colors->view;
        w = cylindrical_core::transform_to_cylinder(verts.view, c, degrees_input, diameter, radial_offset);
    } catch (const cylindrical_core::ColorsTooShort& e) {
        bind::raise(PyExc_ValueError, e.what());
    } catch (const cylindrical_core::TooManyPieces& e) {
        bind::raise(PyExc_OverflowError, e.what());
    }
    // The size is read in its own statement because the vector is moved from in the next one; the
    // same holds for nc and ns below.
    const auto nv = static_cast<npy_intp>(w.vertices.size());
    bind::Ref vertices = reshaped(bind::array_from_vector(std::move(w.vertices), {nv}), 3);
    // Stays an empty Ref unless the core returned colours.
    bind::Ref out_colors;
    if (w.colors) {
        const auto nc = static_cast<npy_intp>(w.colors->size());
        out_colors = reshaped(bind::array_from_vector(std::move(*w.colors), {nc}), 4);
    }
    const auto ns = static_cast<npy_intp>(w.cum_subs.size());
    bind::Ref cum_subs = bind::array_from_vector(std::move(w.cum_subs), {ns});
    return bind::tuple_of(vertices, out_colors, cum_subs);
}

}  // namespace

// The defaults shown in the signature are text; the values that apply are those given to a.get in
// transform_to_cylinder, and the two must be changed together.
void fill_cylindrical(bind::Module& m) {
    m.def<transform_to_cylinder>(
        "transform_to_cylinder(verts, diameter, colors=None, degrees_input=False, radial_offset=0.0)\n--\n\n"
        "Wrap flat line segments around a cylinder for a rotary-axis preview.\n\n"
        "The input has angular values on axis 1 (Y) and linear position on axis 0 (X); each segment\n"
        "is subdivided so that it follows the surface.  The output maps to X = linear position along\n"
        "the cylinder, Y = r*sin(theta), Z = r*cos(theta).\n\n"
        ":param verts: float32 array of shape (N, 3), vertices in pairs (one pair per segment).\n"
        ":param diameter: cylinder diameter in mm.\n"
        ":param colors: None, or a float32 array of shape (N, 4), one RGBA colour per vertex.\n"
        ":param degrees_input: True when Y is in degrees, False when it is in mm of circumference.\n"
        ":param radial_offset: outward offset in mm.  Used to lift overlay lines off the\n"
        "    cylinder surface to avoid Z-fighting.\n"
        ":return: (transformed_vertices (M, 3) float32, expanded_colors (M, 4) float32 or None,\n"
        "    cum_subs int32: where each input segment's pieces start, with the total last).");
}

}  // namespace kelvane::python::geo::algo
