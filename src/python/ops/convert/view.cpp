// kelvane.ops.convert.ViewSpec and kelvane.ops.convert.view: render_ops, render_ops_batch,
// render_ops_into and RenderResult.
#include "python/ops/convert/view.hpp"

#include <cstring>

#include "lib/float_format.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops::convert {
namespace {

using core::Colour;
using core::ColourTable;
using core::ViewSpec;

// A colour: a sequence of exactly four integers 0..255 (a bytes object of length 4 serves).
struct ColourArg {};

}  // namespace
}  // namespace kelvane::python::ops::convert

namespace kelvane::python::bind {
// Used for the three single colours and, inside Seq<ColourArg>, for each entry of the two tables.
// The four values keep their order; no channel is swapped here.
template <>
struct Converter<ops::convert::ColourArg> {
    using value_type = ops::convert::Colour;
    static value_type convert(PyObject* o) {
        const auto bytes = Converter<Seq<std::uint8_t>>::convert(o);
        // The length must be settled before the four fixed indexes below are read. Three items
        // raise a TypeError ending in "got 3 items".
        if (bytes.size() != 4)
            raise(PyExc_TypeError, "expected a colour of 4 integers 0..255, got " + std::to_string(bytes.size()) + " items");
        return {bytes[0], bytes[1], bytes[2], bytes[3]};
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::ops::convert {
namespace {

constexpr const char* k_view_spec_doc =
    "ViewSpec(pixels_per_mm, render_bbox, cut_color, travel_color, zero_power_color, cut_lut, engrave_lut, "
    "show_travel_moves=True, max_dimension_px=8192, max_total_pixels=67108864)\n--\n\n"
    "Parameters for the view encoder.";

// Copies without a bounds check into a fixed-size table, so the caller must have checked the
// number of entries first; make_view_spec does.
ColourTable lut_of(const std::vector<Colour>& entries) {
    ColourTable t{};
    std::copy(entries.begin(), entries.end(), t.begin());
    return t;
}

// Arguments are converted in index order, so the first bad one decides the error. The defaults
// repeat the signature line in k_view_spec_doc and must change together with it. The default pixel
// limit equals 8192 * 8192, so a full square at the default dimension limit just meets both
// bounds.
ViewSpec make_view_spec(PyTypeObject*, const bind::Call& a) {
    ViewSpec s;
    s.pixels_per_mm = a.get<bind::Pair>(0);
    s.render_bbox = a.get<bind::Tuple<4>>(1);
    s.cut_color = a.get<ColourArg>(2);
    s.travel_color = a.get<ColourArg>(3);
    s.zero_power_color = a.get<ColourArg>(4);
    const auto cut = a.get<bind::Seq<ColourArg>>(5);
    const auto engrave = a.get<bind::Seq<ColourArg>>(6);
    s.show_travel_moves = a.get<bool>(7, true);
    s.max_dimension_px = a.get<std::uint32_t>(8, 8192);
    s.max_total_pixels = a.get<std::uint64_t>(9, 67108864);
    // Both lengths are checked before either lut_of call: a longer list would write past the end
    // of the table, and a shorter one would leave zero entries.
    if (cut.size() != 256) bind::raise(PyExc_ValueError, "cut_lut must have exactly 256 entries");
    if (engrave.size() != 256) bind::raise(PyExc_ValueError, "engrave_lut must have exactly 256 entries");
    s.cut_lut = lut_of(cut);
    s.engrave_lut = lut_of(engrave);
    return s;
}

bind::Ref colour_bytes(const Colour& c) {
    return bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(c.data()), 4));
}
// Every read of cut_lut or engrave_lut builds a new list of new bytes objects. Changing that list
// does not change the spec, and a caller that needs many entries should keep the list instead of
// reading the attribute again.
bind::Ref lut_list(const ColourTable& t) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(t.size())));
    for (std::size_t i = 0; i < t.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), colour_bytes(t[i]).release());
    return list;
}
bind::Ref get_ppm(const ViewSpec& s) { return bind::tuple_of(s.pixels_per_mm.x, s.pixels_per_mm.y); }
bind::Ref get_cut_color(const ViewSpec& s) { return colour_bytes(s.cut_color); }
bind::Ref get_travel_color(const ViewSpec& s) { return colour_bytes(s.travel_color); }
bind::Ref get_zero_power_color(const ViewSpec& s) { return colour_bytes(s.zero_power_color); }
bind::Ref get_cut_lut(const ViewSpec& s) { return lut_list(s.cut_lut); }
bind::Ref get_engrave_lut(const ViewSpec& s) { return lut_list(s.engrave_lut); }

// Writes a colour such as [0, 0, 255, 255]. std::to_string is needed because appending the byte
// itself would add a character, not its number.
void append_colour(std::string& out, const Colour& c) {
    out += '[';
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) out += ", ";
        out += std::to_string(c[i]);
    }
    out += ']';
}

// CPython calls this through a C slot, which reports failure by a null return, so the body runs
// inside bind::guard with a null fallback. The text leaves out both colour tables and both size
// limits, and writes the flag as lowercase true or false, so it is not a Python expression that
// rebuilds the spec.
PyObject* view_spec_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const ViewSpec& s = bind::value_of<ViewSpec>(self);
        std::string out = "ViewSpec(ppm=(";
        append_float_debug(out, s.pixels_per_mm.x);
        out += ", ";
        append_float_debug(out, s.pixels_per_mm.y);
        out += "), render_bbox=(";
        for (std::size_t i = 0; i < 4; ++i) {
            if (i) out += ", ";
            append_float_debug(out, s.render_bbox[i]);
        }
        out += "), travel=";
        out += s.show_travel_moves ? "true" : "false";
        out += ", cut=";
        append_colour(out, s.cut_color);
        out += ", travel_color=";
        append_colour(out, s.travel_color);
        out += ", zero_color=";
        append_colour(out, s.zero_power_color);
        out += ')';
        return bind::to_py(out).release();
    }, static_cast<PyObject*>(nullptr));
}

// ---- kelvane.ops.convert.view ----------------------------------------------------------------------

// A Python RenderResult: the bitmap array (owning the engine's buffer), the box and the resolution.
struct PyRenderResult {
    bind::Ref bitmap;
    std::array<double, 4> bbox_mm{};
    ::kelvane::geo::Point2 effective_ppm;
};

// Hands out the stored array itself, not a copy: each read gives the same object, and pixels
// written through it are seen by later reads.
bind::Ref get_bitmap(const PyRenderResult& r) { return r.bitmap; }
bind::Ref get_effective_ppm(const PyRenderResult& r) { return bind::tuple_of(r.effective_ppm.x, r.effective_ppm.y); }

// The bitmap becomes a one-dimensional array that owns the engine's buffer (no copy), reshaped to (H, W, 4).
bind::Ref wrap_result(core::RenderResult&& r) {
    const auto h = static_cast<npy_intp>(r.height), w = static_cast<npy_intp>(r.width);
    // The length must equal the product of the shape used below: a bitmap 2 high and 3 wide has 24
    // bytes and becomes (2, 3, 4).
    bind::Ref flat = bind::array_from_vector(std::move(r.bitmap), {h * w * 4});
    npy_intp dims[] = {h, w, 4};
    PyArray_Dims shape{dims, 3};
    // For this contiguous array NumPy returns a view that keeps the flat array as its base, so the
    // pixels outlive the local reference to it.
    bind::Ref image = bind::own(PyArray_Newshape(reinterpret_cast<PyArrayObject*>(flat.get()), &shape, NPY_CORDER));
    return bind::wrap(PyRenderResult{std::move(image), r.bbox_mm, r.effective_ppm});
}

// An empty result becomes None; only a present one is moved into a RenderResult.
bind::Ref wrap_optional(std::optional<core::RenderResult>&& r) { return r ? wrap_result(std::move(*r)) : bind::none(); }

// The reference points into the Python object, so it is valid only while the caller keeps that
// object alive.
const ViewSpec& spec_arg(PyObject* o) {
    if (!bind::is_instance<ViewSpec>(o)) bind::raise_not_instance(o, "ViewSpec");
    return bind::value_of<ViewSpec>(o);  // immutable
}

bind::Out render_ops_fn(const bind::Call& a) {
    const OpsRead ops(a.raw(0));
    const ViewSpec& spec = spec_arg(a.raw(1));
    // Only the drawing runs without the interpreter lock. Unwrapping the outcome and building the
    // Python result happen after the lambda returns, since both may touch Python objects.
    return wrap_optional(bind::unwrap(bind::without_gil([&] { return core::render_ops(*ops, spec); })));
}

// Works in three stages: convert and check each item under the lock, draw all jobs without it,
// then wrap the results under it again. An error in a late item therefore costs no drawing, and an
// empty list gives an empty list.
bind::Out render_ops_batch_fn(const bind::Call& a) {
    PyObject* items = a.raw(0);
    if (!PyList_Check(items)) bind::raise_not_instance(items, "list");
    std::vector<core::ViewJob> jobs;
    bind::for_each_item(items, [&](PyObject* item) {
        if (!PyTuple_Check(item)) bind::raise_not_instance(item, "tuple");
        // PySequence_GetItem checks bounds, so a tuple with fewer than two items ends in an
        // IndexError instead of a stray read. Items after the second are ignored.
        const bind::Ref first = bind::own(PySequence_GetItem(item, 0));
        check_ops(first.get());
        const bind::Ref second = bind::own(PySequence_GetItem(item, 1));
        const ViewSpec& spec = spec_arg(second.get());
        // The size is checked here because the batch results carry only a bitmap or nothing, with
        // no place for an error. A spec without a bitmap size skips the check but is still queued,
        // which keeps the results parallel to the items.
        if (const auto size = core::view_bitmap_size(spec))
            bind::unwrap(core::check_view_size(size->width, size->height));
        jobs.push_back(core::ViewJob{*OpsRead(first.get()), spec});  // the Ops shares its command buffer
    });
    auto results = bind::without_gil([&] { return core::render_ops_batch(jobs); });
    jobs.clear();
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(results.size())));
    // The slots of a new list are null until set, and list deallocation tolerates that, so a
    // failure while wrapping one result still lets the partly filled list be freed.
    for (std::size_t i = 0; i < results.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrap_optional(std::move(results[i])).release());
    return list;
}

// The caller's buffer, held while the interpreter lock is released.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* o) {
        // The engine is given no row stride, so the bytes must lie without gaps. NumPy's own
        // exception is cleared and replaced by one ValueError that covers both a read-only and a
        // non-contiguous array. Raising from the constructor also means the destructor does not
        // run on a view that was never filled.
        if (PyObject_GetBuffer(o, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Clear();
            bind::raise(PyExc_ValueError, "bitmap must be C-contiguous and writeable");
        }
    }
    // Drops the view's reference to the array, so it must run with the interpreter lock held.
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    // A copied holder would release the same view a second time.
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// The array's type and shape are checked before its buffer is taken, and the buffer before the
// size limit; nothing is drawn until all of these pass. The box is converted first, so a bad
// view_bbox is reported ahead of a bad bitmap.
bind::Out render_ops_into_fn(const bind::Call& a) {
    const OpsRead ops(a.raw(0));
    const ViewSpec& spec = spec_arg(a.raw(1));
    const auto box = a.get<bind::Tuple<4>>(3);
    PyObject* bitmap = a.raw(2);
    auto* array = reinterpret_cast<PyArrayObject*>(bitmap);
    // PyArray_Check must come first, as the two macros after it read fields that exist only in a
    // NumPy array.
    if (!PyArray_Check(bitmap) || PyArray_NDIM(array) != 3 || PyArray_TYPE(array) != NPY_UINT8)
        bind::raise(PyExc_TypeError, "bitmap must be a numpy.uint8 3-D array");
    const npy_intp* dims = PyArray_DIMS(array);
    // With both sizes known to be positive, the casts to unsigned below cannot turn a negative
    // value into a huge one.
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] != 4)
        bind::raise(PyExc_ValueError, "bitmap must have shape (H, W, 4) with H, W > 0");
    // Declared outside the lambda so that the view is released only after the lock is back. For
    // shape (600, 800, 4) it spans 1920000 bytes.
    const HeldBuffer buffer(bitmap);
    const auto h = static_cast<std::uint64_t>(dims[0]), w = static_cast<std::uint64_t>(dims[1]);
    bind::unwrap(core::check_view_size(w, h));
    return bind::to_py(bind::unwrap(bind::without_gil(
        [&] { return core::render_ops_into(*ops, spec, buffer.data(), buffer.size(), w, h, box); })));
}

}  // namespace

void add_view_spec(bind::Module& m) {
    // Unlike TextureSpec and SceneSpec, this registration sets no comparison slot and does not
    // call unhashable().
    bind::Class<ViewSpec> c("kelvane.ops.convert.ViewSpec", k_view_spec_doc, {.subclassable = true});
    c.init<make_view_spec>(k_view_spec_doc)
        .readonly<get_ppm>("pixels_per_mm", "Requested resolution in pixels per millimetre, as (x, y).")
        .readonly<&ViewSpec::render_bbox>("render_bbox", "Area in mm the bitmap covers, as (min_x, min_y, max_x, max_y).")
        .readonly<get_cut_color>("cut_color", "Cut colour as 4 bytes (B, G, R, A); carried, never drawn.")
        .readonly<get_travel_color>("travel_color", "Stroke colour of travel moves as 4 bytes (B, G, R, A).")
        .readonly<get_zero_power_color>("zero_power_color",
                                        "Stroke colour of zero-power cuts as 4 bytes (B, G, R, A).")
        .readonly<get_cut_lut>("cut_lut", "Stroke colours of powered cuts by power byte: 256 entries of 4 bytes.")
        .readonly<get_engrave_lut>("engrave_lut", "Colours of power-texture pixels by power byte: 256 entries of 4 bytes.")
        .readonly<&ViewSpec::show_travel_moves>("show_travel_moves", "Whether travel and zero-power moves are drawn.")
        .readonly<&ViewSpec::max_dimension_px>("max_dimension_px", "Upper bound on the bitmap's width and height.")
        .readonly<&ViewSpec::max_total_pixels>("max_total_pixels", "Upper bound on width × height.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&view_spec_repr));
    c.finish(m, "ViewSpec");
}

void fill_view(bind::Module& m) {
    constexpr const char* result_doc =
        "Result of :func:`render_ops`: the premultiplied ARGB32 bitmap as a ``(H, W, 4)``\n"
        "NumPy uint8 array in the byte order B, G, R, A, with the box and the effective\n"
        "resolution.";
    // No init is registered for this class; the functions below produce its objects through
    // wrap_result.
    bind::Class<PyRenderResult> c("kelvane.ops.convert.view.RenderResult", result_doc);
    c.readonly<get_bitmap>("bitmap", "``(H, W, 4)`` ARGB32 bitmap (BGRA on little-endian).")
        .readonly<&PyRenderResult::bbox_mm>("bbox_mm", "Geometry bbox in mm as ``(min_x, min_y, max_x, max_y)``.")
        .readonly<get_effective_ppm>("effective_ppm",
                                     "Effective pixels-per-mm applied by the renderer after\n"
                                     "clamping to ``max_dimension_px`` / ``max_total_pixels``.");
    c.finish(m, "RenderResult");

    m.def<render_ops_fn>(
        "render_ops(ops, spec)\n--\n\n"
        "Rasterise a single :class:`kelvane.ops.Ops` to an ARGB32 bitmap.\n\n"
        "The bitmap covers ``spec.render_bbox`` at ``spec.pixels_per_mm``, bounded by\n"
        "``max_dimension_px`` and ``max_total_pixels``: the power texture of the scan lines\n"
        "first, then travel and zero-power strokes (when shown), then powered strokes.\n"
        "The interpreter lock is released while drawing.\n\n"
        ":param ops: The Ops to draw.\n"
        ":param spec: A :class:`kelvane.ops.convert.ViewSpec`.\n"
        ":returns: A :class:`RenderResult`, or None for a degenerate box or a zero size.\n"
        ":raises ValueError: \"texture too large: {W}x{H}\" for 2**31 pixels or more.");
    m.def<render_ops_batch_fn>(
        "render_ops_batch(items)\n--\n\n"
        "Rasterise several views in parallel on the worker pool.\n\n"
        "Every item is converted before anything is drawn; each is drawn exactly as by\n"
        ":func:`render_ops`, and the results keep the items' order.\n\n"
        ":param items: A list of ``(ops, spec)`` tuples.\n"
        ":returns: A list of :class:`RenderResult` or None, parallel to ``items``.");
    m.def<render_ops_into_fn>(
        "render_ops_into(ops, spec, bitmap, view_bbox)\n--\n\n"
        "Composite an Ops onto an existing bitmap.\n\n"
        "Nothing is cleared: the texture and the strokes are drawn over the existing\n"
        "pixels.  Only the colours, the LUTs and ``show_travel_moves`` of ``spec`` are used;\n"
        "the resolution is the bitmap's size divided by the box's size.  The interpreter\n"
        "lock is released while drawing; no other thread may use the array meanwhile.\n\n"
        ":param ops: The Ops to draw.\n"
        ":param spec: A :class:`kelvane.ops.convert.ViewSpec`.\n"
        ":param bitmap: A C-contiguous, writeable NumPy uint8 array of shape ``(H, W, 4)``.\n"
        ":param view_bbox: ``(min_x, min_y, max_x, max_y)`` in mm.\n"
        ":returns: True when drawn, False for a degenerate box (the bitmap is untouched).");
}

}  // namespace kelvane::python::ops::convert
