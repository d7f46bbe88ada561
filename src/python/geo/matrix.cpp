// kelvane.geo.Matrix: an immutable affine transform; every "changing" method returns a new Matrix.
#include "python/geo/matrix.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using core::Matrix;
using core::Point2;
using bind::Ref;

// Gives a reference rather than a new Matrix, so callers use it only while self is alive, within
// the one call.
const Matrix& self_value(PyObject* self) { return bind::value_of<Matrix>(self); }

// Replaces whatever error the constructor meets while reading its data. The two messages below are
// for data that was read as numbers but has the wrong shape.
constexpr const char* k_bad_data = "Matrix data must be a Matrix, or a 3x3 or 4x4 sequence";
constexpr const char* k_not_3x3 = "Matrix data must be a 3x3 sequence";
constexpr const char* k_bad_shape = "Matrix data must be a 3x3 or 4x4 sequence";

// The shape check shared by the constructor and from_list. core::from_rows decides whether the
// counted rows form a matrix; this function only turns its error into a ValueError.
Matrix from_rows_or_raise(const core::RowData& d) {
    auto m = core::from_rows(d);
    // raise leaves by exception, so the dereference below is reached only with a value present.
    if (!m) bind::raise(PyExc_ValueError, m.error() == core::RowShapeError::not_3x3 ? k_not_3x3 : k_bad_shape);
    return *m;
}

// Instantiated with N = 3 for to_list and pickling, and with N = 4 for the 4x4 forms.
template <std::size_t N>
Ref rows_to_list(const std::array<std::array<double, N>, N>& rows) {
    // PyList_New leaves its slots null, and each is filled exactly once below. The Ref owns the
    // list meanwhile, so a failed conversion frees the partly filled list, which CPython allows.
    Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(N)));
    for (std::size_t r = 0; r < N; ++r) {
        Ref row = bind::own(PyList_New(static_cast<Py_ssize_t>(N)));
        // PyList_SET_ITEM steals the reference it is given, hence release(): keeping ownership in
        // the Ref as well would drop the count twice.
        for (std::size_t c = 0; c < N; ++c)
            PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), bind::to_py(rows[r][c]).release());
        // The row is stored only after all its items are set, so the outer list never holds a
        // half-built row.
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(r), row.release());
    }
    return out;
}

Ref numpy_array_of(const Ref& rows) {
    // numpy is imported when a numpy method is called, not when the module loads, so to_list and
    // the rest work without it.
    Ref numpy = bind::own(PyImport_ImportModule("numpy"));
    Ref array = bind::own(PyObject_GetAttrString(numpy.get(), "array"));
    // The rows hold Python floats, from which numpy.array infers float64. The array has its own
    // storage and shares nothing with the matrix.
    return bind::own(PyObject_CallOneArg(array.get(), rows.get()));
}

// The `*args` forms of the transform methods: one tuple of N numbers, or N numbers.
template <std::size_t N>
std::array<double, N> point_args(const bind::Call& a, const char* usage) {
    const auto args = a.rest();
    // N is 2 or 4 here, so one argument can never be a full list of numbers and is always read as
    // the tuple form.
    if (args.size() == 1) return bind::convert_arg<bind::Tuple<N>>(args[0], "args");
    // Any other count, including none, is a ValueError with the caller's usage text:
    // transform_point(1, 2, 3) fails here, before any number is converted.
    if (args.size() != N) bind::raise(PyExc_ValueError, usage);
    std::array<double, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = bind::convert_arg<double>(args[i], "args");
    return out;
}

// ---- construction ----------------------------------------------------------------------------

Matrix construct(PyTypeObject*, const bind::Call& a) {
    PyObject* data = a.raw(0);
    // Matrix() and Matrix(None) both give the identity; raw() yields null when the argument was
    // left out.
    if (!data || data == Py_None) return core::identity();
    // Unreadable data fails inside this call with k_bad_data. Readable rows of a wrong shape come
    // back as RowData and fail in from_rows_or_raise with a more exact message.
    const auto read = read_matrix_or_rows(data, PyExc_ValueError, k_bad_data);
    // A Matrix argument is copied as it is and skips the shape check, which only rows need.
    if (const Matrix* m = std::get_if<Matrix>(&read)) return *m;
    return from_rows_or_raise(std::get<core::RowData>(read));
}

// ---- class methods ---------------------------------------------------------------------------

bind::Out identity(const bind::Call& a) {
    return wrap_matrix(core::identity());
}

bind::Out translation(const bind::Call& a) {
    return wrap_matrix(core::translation(a.get<double>(0), a.get<double>(1)));
}

bind::Out rotation(const bind::Call& a) {
    // The angle, in degrees, is read into a local first because C++ leaves the evaluation order of
    // function arguments open. A bad angle is therefore reported before a bad center.
    const double angle = a.get<double>(0);
    return wrap_matrix(core::wrap_center(core::rotation(angle), a.get_optional<bind::PyPoint2D>(1)));
}

bind::Out scale(const bind::Call& a) {
    // Read in declaration order, ahead of the optional center, so errors surface in the order of
    // the Python signature.
    const double sx = a.get<double>(0), sy = a.get<double>(1);
    return wrap_matrix(core::wrap_center(core::scaling(sx, sy), a.get_optional<bind::PyPoint2D>(2)));
}

// With shx = 0.5, shy = 0 and no center, the point (2, 4) moves to (4, 4): x gains 0.5 * 4 and y
// stays.
bind::Out shear(const bind::Call& a) {
    const double shx = a.get<double>(0), shy = a.get<double>(1);
    return wrap_matrix(core::wrap_center(core::shearing(shx, shy), a.get_optional<bind::PyPoint2D>(2)));
}

// A flip is a scale by -1 on one axis, held fixed at the center. With center (5, 0), x = 2 becomes
// 2*5 - 2 = 8; without a center the mirror line runs through the origin.
bind::Out flip_horizontal(const bind::Call& a) {
    return wrap_matrix(core::wrap_center(core::scaling(-1, 1), a.get_optional<bind::PyPoint2D>(0)));
}

// The same construction on the other axis: with center (0, 3), y = 1 becomes 2*3 - 1 = 5 and x is
// unchanged.
bind::Out flip_vertical(const bind::Call& a) {
    return wrap_matrix(core::wrap_center(core::scaling(1, -1), a.get_optional<bind::PyPoint2D>(0)));
}

// Takes its six numbers in the order in which decompose returns them, angles in degrees in both,
// so Matrix.compose(*m.decompose()) is a valid call. Change one order only together with the
// other.
bind::Out compose(const bind::Call& a) {
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) v[i] = a.get<double>(i);
    return wrap_matrix(core::from_compose(v[0], v[1], v[2], v[3], v[4], v[5]));
}

// Stricter than the constructor: the argument goes straight to the row reader, with no special
// case for None or a Matrix. Pickled matrices are rebuilt through this method, so it must keep
// accepting what to_list produces.
bind::Out from_list(const bind::Call& a) {
    core::RowData rows;
    try {
        rows = read_matrix_rows(a.raw(0));
    } catch (const bind::Error&) {
        // Keeps the reader's error and ties it to the argument, where the constructor replaces it
        // with one fixed message.
        bind::reraise_for_argument("data");
    }
    // Outside the try block, so a shape error keeps its own text and is not raised again for the
    // argument.
    return wrap_matrix(from_rows_or_raise(rows));
}

// ---- access and copies -----------------------------------------------------------------------

bind::Out get(const bind::Call& a) {
    const auto row = a.get<std::size_t>(0);
    const auto col = a.get<std::size_t>(1);
    auto v = core::get(self_value(a.self), row, col);
    // The core lookup reports a bad row or column as an error value; IndexError is what Python
    // code expects from a failed index.
    if (!v) bind::raise(PyExc_IndexError, std::string(v.error()));
    return *v;
}

// Serves copy, __copy__ and __deepcopy__. The memo passed to __deepcopy__ is not read, because a
// matrix holds only numbers and has no nested objects to track.
bind::Out copy_matrix(const bind::Call& a) {
    return wrap_matrix(self_value(a.self));
}

bind::Out to_list(const bind::Call& a) {
    return rows_to_list(core::to_rows(self_value(a.self)));
}

bind::Out to_numpy(const bind::Call& a) {
    // Goes through the nested list, so the array and to_list hold the same rows in the same order.
    return numpy_array_of(rows_to_list(core::to_rows(self_value(a.self))));
}

bind::Out to_4x4_list(const bind::Call& a) {
    return rows_to_list(core::to_rows_4x4(self_value(a.self)));
}

bind::Out to_4x4_numpy(const bind::Call& a) {
    return numpy_array_of(rows_to_list(core::to_rows_4x4(self_value(a.self))));
}

// (xx, yx, xy, yy, x0, y0), the component order of Cairo and Graphene.
Ref components(const Matrix& t) {
    // m is stored column by column, so row r, column c is m[c * 3 + r]. The xy term, row 0 and
    // column 1, is therefore m[3], and x' = m[0]*x + m[3]*y + m[6]. The skipped m[2], m[5] and
    // m[8] form the bottom row.
    const auto& m = t.m;
    return bind::tuple_of(m[0], m[1], m[3], m[4], m[6], m[7]);
}

// Also registered as to_graphene, so a change to the tuple affects both names.
bind::Out for_cairo(const bind::Call& a) {
    return components(self_value(a.self));
}

bind::Out get_translation(const bind::Call& a) {
    const auto& m = self_value(a.self).m;
    // The first two entries of the third column, the same values that components gives as x0 and
    // y0.
    return bind::tuple_of(m[6], m[7]);
}

// Builds a new matrix and leaves self as it was; the linear part is carried over.
bind::Out set_translation(const bind::Call& a) {
    return wrap_matrix(core::with_translation(self_value(a.self), a.get<double>(0), a.get<double>(1)));
}

bind::Out without_translation(const bind::Call& a) {
    return wrap_matrix(core::with_translation(self_value(a.self), 0.0, 0.0));
}

// ---- decomposition and queries ---------------------------------------------------------------

bind::Out decompose(const bind::Call& a) {
    // The core works in radians, while this tuple carries degrees to match the arguments of
    // compose. The translation and scale entries pass through unconverted.
    const auto d = core::decompose(self_value(a.self));
    return bind::tuple_of(d.tx, d.ty, d.angle_rad * core::k_rad_to_deg, d.sx, d.sy, d.skew_rad * core::k_rad_to_deg);
}

bind::Out get_scale(const bind::Call& a) {
    // Runs the full decomposition and keeps two of its values, so the signs agree with those
    // decompose reports: a flipped matrix shows a negative sy.
    const auto d = core::decompose(self_value(a.self));
    return bind::tuple_of(d.sx, d.sy);
}

bind::Out get_abs_scale(const bind::Call& a) {
    const auto d = core::decompose(self_value(a.self));
    // Drops the sign that marks a flip: a scale of (2, -3) is returned as (2, 3).
    return bind::tuple_of(std::abs(d.sx), std::abs(d.sy));
}

// Reads the angle of the transformed x-axis directly instead of decomposing, which is why
// get_x_axis_angle is registered on this same function.
bind::Out get_rotation(const bind::Call& a) {
    return core::x_axis_angle_deg(self_value(a.self));
}

bind::Out has_zero_scale(const bind::Call& a) {
    return core::has_zero_scale(self_value(a.self), a.get<double>(0, 1e-6));
}

bind::Out is_close(const bind::Call& a) {
    // Held by value, so the comparison does not depend on how the argument was passed. It is
    // converted before the tolerance is read.
    const Matrix other = a.get<MatrixArg>(0);
    return core::is_close(self_value(a.self), other, a.get<double>(1, 1e-6));
}

// ---- composition -----------------------------------------------------------------------------

bind::Out pre_translate(const bind::Call& a) {
    return wrap_matrix(core::translate_pre(self_value(a.self), a.get<double>(0), a.get<double>(1)));
}

// Before and after give different results once the matrix scales or rotates. For a scale by 2 and
// the point (0, 0), pre_translate(1, 0) gives (2, 0), as the offset is scaled too, while
// post_translate(1, 0) gives (1, 0).
bind::Out post_translate(const bind::Call& a) {
    return wrap_matrix(core::translate_post(self_value(a.self), a.get<double>(0), a.get<double>(1)));
}

using ScaleLike = Matrix (*)(const Matrix&, std::optional<Point2>, double, double);

// Bridges two argument orders: Python passes the factors first and the optional center last, the
// core functions take the center before the factors. The four wrappers below differ only in the
// function they pass, which must match ScaleLike.
Ref two_factors_about_center(ScaleLike f, const bind::Call& a) {
    const double u = a.get<double>(0), v = a.get<double>(1);
    return wrap_matrix(f(self_value(a.self), a.get_optional<bind::PyPoint2D>(2), u, v));
}

bind::Out pre_scale(const bind::Call& a) { return two_factors_about_center(core::scale_pre, a); }
bind::Out post_scale(const bind::Call& a) { return two_factors_about_center(core::scale_post, a); }
bind::Out pre_shear(const bind::Call& a) { return two_factors_about_center(core::shear_pre, a); }
bind::Out post_shear(const bind::Call& a) { return two_factors_about_center(core::shear_post, a); }

// Has a single factor, so it does not fit ScaleLike, but makes the same swap: Python gives angle
// then center, the core takes center then angle.
bind::Out pre_rotate(const bind::Call& a) {
    const double angle = a.get<double>(0);
    return wrap_matrix(core::rotate_pre(self_value(a.self), a.get_optional<bind::PyPoint2D>(1), angle));
}

bind::Out post_rotate(const bind::Call& a) {
    const double angle = a.get<double>(0);
    return wrap_matrix(core::rotate_post(self_value(a.self), a.get_optional<bind::PyPoint2D>(1), angle));
}

bind::Out invert(const bind::Call& a) {
    // The core returns no value for a singular matrix, so the check must come before *inv is used.
    // Callers who want to avoid the exception can ask has_zero_scale first.
    auto inv = core::invert_nonsingular(self_value(a.self));
    if (!inv) bind::raise(PyExc_ValueError, "Matrix is singular (zero scale) and cannot be inverted");
    return wrap_matrix(*inv);
}

// ---- applying --------------------------------------------------------------------------------

bind::Out transform_point(const bind::Call& a) {
    auto p = point_args<2>(a, "expected (x, y) or ((x, y),)");
    return core::transform_point(self_value(a.self), {p[0], p[1]});
}

// Unlike transform_point, this ignores the translation. Under a pure translation by (10, 0), the
// vector (1, 2) stays (1, 2), while the point (1, 2) moves to (11, 2).
bind::Out transform_vector(const bind::Call& a) {
    auto v = point_args<2>(a, "expected (vx, vy) or ((vx, vy),)");
    return core::transform_vector(self_value(a.self), {v[0], v[1]});
}

// Takes and returns a corner with a size, not two corners. Under a quarter turn counter-clockwise,
// (0, 0, 4, 2) covers x from -2 to 0 and y from 0 to 4, so the result is (-2, 0, 2, 4) up to
// rounding.
bind::Out transform_rectangle(const bind::Call& a) {
    auto b = point_args<4>(a, "expected (x, y, w, h) or ((x, y, w, h),)");
    return core::transform_rectangle(self_value(a.self), {b[0], b[1], b[2], b[3]});
}

// ---- pickling --------------------------------------------------------------------------------

bind::Out reduce_ex(const bind::Call& a) {
    (void)a.get<std::int32_t>(0);
    // Looked up on the type of self, which yields the bound class method, so unpickling needs only
    // the data as its argument.
    Ref from_list_fn = bind::own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(a.self)), "from_list"));
    Ref rows = rows_to_list(core::to_rows(self_value(a.self)));
    // Pickle expects a callable and a tuple of its arguments. The inner tuple wraps the rows as
    // one argument; without it the call would not match from_list(data).
    return bind::tuple_of(from_list_fn, bind::tuple_of(rows));
}

// ---- slots -----------------------------------------------------------------------------------

PyObject* repr_slot(PyObject* self) {
    // CPython calls slots directly, and a C++ exception must not pass through its C frames. guard
    // ends it here and gives nullptr, the interpreter's sign that an error is set. release() hands
    // the new reference to the caller.
    return bind::guard([&]() -> PyObject* { return bind::to_py(core::to_repr(self_value(self))).release(); },
                       static_cast<PyObject*>(nullptr));
}

PyObject* str_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(core::to_text(self_value(self))).release(); },
                       static_cast<PyObject*>(nullptr));
}

PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    // Matrices have no order, so <, <=, > and >= answer NotImplemented and Python raises
    // TypeError. A slot must return an owned reference, hence borrow followed by release.
    if (op != Py_EQ && op != Py_NE) return bind::Ref::borrow(Py_NotImplemented).release();
    // The type checks come first and short-circuit, so self_value never sees a foreign object.
    // Comparing with another type gives a plain answer: m == "x" is False and m != "x" is True.
    bool equal = bind::is_instance<Matrix>(self) && bind::is_instance<Matrix>(other) &&
                 core::eq(self_value(self), self_value(other));
    if (op == Py_NE) equal = !equal;
    return bind::to_py(equal).release();
}

PyObject* matmul_slot(PyObject* a, PyObject* b) {
    // Python may call this slot with the matrix on either side, so both operands are checked.
    // NotImplemented lets the other operand's type try, and Python raises TypeError if that fails
    // as well.
    if (!bind::is_instance<Matrix>(a) || !bind::is_instance<Matrix>(b))
        return bind::Ref::borrow(Py_NotImplemented).release();
    // Operand order is kept, a @ b being mul(a, b); the product of two matrices generally changes
    // when they are swapped.
    return bind::guard([&]() -> PyObject* { return wrap_matrix(core::mul(self_value(a), self_value(b))).release(); },
                       static_cast<PyObject*>(nullptr));
}

// ---- docstrings ------------------------------------------------------------------------------

constexpr const char* k_class_doc =
    "Matrix(data=None)\n--\n\n"
    "A 3x3 affine transformation matrix for 2D graphics.\n\n"
    "Provides an object-oriented interface for matrix operations, including\n"
    "translations, rotations, and scaling.";

}  // namespace

// A number's conversion may change the lists: the shape is what was actually read.
core::RowData read_matrix_rows(PyObject* o) {
    // PySequence_Fast alone would take any iterable, such as a set or a generator, so the sequence
    // check has to come first, here and for each row.
    bind::check_sequence(o);
    Ref rows = bind::own(PySequence_Fast(o, "expected a sequence"));
    core::RowData d;
    // Counts the rows actually visited. The size is not asked of the list, since converting a
    // number can run Python code that resizes it.
    std::size_t i = 0;
    bind::for_each_item(rows.get(), [&](PyObject* item) {
        bind::check_sequence(item);
        Ref row = bind::own(PySequence_Fast(item, "expected a sequence"));
        std::size_t k = 0;
        bind::for_each_item(row.get(), [&](PyObject* value) {
            // Converted before the range test, so a value past the fourth that is not a number
            // still raises.
            const double v = bind::to_double(value);
            // The store holds 4x4 values, so anything beyond is counted but not kept. A row of
            // five numbers stores four and records length 5.
            if (i < 4 && k < 4) d.value[i][k] = v;
            ++k;
        });
        if (i < 4) d.length[i] = k;
        ++i;
    });
    // The true count, even above 4: five rows give count 5, which lets from_rows reject data that
    // a count capped at 4 would make look valid.
    d.count = i;
    return d;
}

// Lets each caller choose the exception type and message for unreadable input. A wrong shape is
// not an error here, so callers that receive RowData must still check it through from_rows.
std::variant<Matrix, core::RowData> read_matrix_or_rows(PyObject* o, PyObject* error_type, const char* message) {
    if (bind::is_instance<Matrix>(o)) return bind::value_of<Matrix>(o);
    try {
        return read_matrix_rows(o);
    } catch (const bind::Error&) {
        // Exceptions outside Exception, such as KeyboardInterrupt, pass through untouched, so a
        // user's interrupt is not reported as bad matrix data.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        // The old error is cleared first, so the new one replaces it and the caller sees only the
        // fixed message.
        PyErr_Clear();
        bind::raise(error_type, message);
    }
}

// The one place in this code where a Matrix becomes a Python object; methods that change a matrix
// pass their new value through here and leave self alone.
Ref wrap_matrix(const Matrix& m) { return bind::wrap<Matrix>(m); }

// Functions that take only the matrix, such as core::determinant_2x2, are bound without a wrapper;
// those with Python arguments go through the functions above. Equality compares values, and the
// class is marked unhashable, so a matrix cannot be a dict key or a set member.
void register_matrix_class(bind::Module& geo) {
    bind::Class<Matrix> c("kelvane.geo.Matrix", k_class_doc);
    c.init<construct>("Matrix(data=None)")
        // Constructors.
        .class_method<identity>("identity($cls)\n--\n\nThe identity matrix.")
        .class_method<translation>("translation($cls, tx, ty)\n--\n\nA translation by (tx, ty).\n\n"
                      ":param tx: Offset along the x-axis.\n:param ty: Offset along the y-axis.")
        .class_method<rotation>("rotation($cls, angle_deg, center=None)\n--\n\n"
                      "A counter-clockwise rotation, optionally about a centre.\n\n"
                      ":param angle_deg: Rotation angle in degrees.\n"
                      ":param center: Optional center point to rotate around.")
        .class_method<scale>("scale($cls, sx, sy, center=None)\n--\n\nA scale, optionally about a centre.\n\n"
                      ":param sx: Scale factor for x-axis.\n:param sy: Scale factor for y-axis.\n"
                      ":param center: Optional center point to scale around.")
        .class_method<shear>("shear($cls, shx, shy, center=None)\n--\n\n"
                      "A shear (x' = x + shx*y, y' = shy*x + y), optionally about a centre.\n\n"
                      ":param shx: Shear factor for x-axis.\n:param shy: Shear factor for y-axis.\n"
                      ":param center: Optional center point to shear around.")
        .class_method<flip_horizontal>("flip_horizontal($cls, center=None)\n--\n\nA mirror in x (x' = 2*cx - x).\n\n"
                      ":param center: Optional center point to flip around.")
        .class_method<flip_vertical>("flip_vertical($cls, center=None)\n--\n\nA mirror in y (y' = 2*cy - y).\n\n"
                      ":param center: Optional center point to flip around.")
        .class_method<compose>("compose($cls, tx, ty, angle_deg, sx, sy, skew_angle_deg)\n--\n\n"
                      "Translation, rotation, scale and skew in one matrix (the skew acts first on points).\n\n"
                      ":param tx: Offset along the x-axis.\n:param ty: Offset along the y-axis.\n"
                      ":param angle_deg: Rotation angle in degrees.\n"
                      ":param sx: Scale factor for x-axis.\n:param sy: Scale factor for y-axis.\n"
                      ":param skew_angle_deg: Skew angle of the y-axis in degrees.")
        .class_method<from_list>("from_list($cls, data)\n--\n\nA matrix from 3x3 or 4x4 row-major data.\n\n"
                      ":param data: Sequence of rows of numbers.")
        // Access and copies.
        .method<get>("get($self, row, col)\n--\n\nThe entry in the given row and column.\n\n"
                ":param row: Row index, 0 to 2.\n:param col: Column index, 0 to 2.")
        .method<copy_matrix>("copy($self)\n--\n\nAn equal new matrix.")
        .method<copy_matrix, 1>("__copy__($self)\n--\n\nAn equal new matrix.")
        .method<copy_matrix, 2>("__deepcopy__($self, _memo)\n--\n\nAn equal new matrix.\n\n:param _memo: Ignored.")
        .method<to_list>("to_list($self)\n--\n\nThe rows as a 3x3 list of floats.")
        .method<to_numpy>("to_numpy($self)\n--\n\nThe rows as a float64 array of shape (3, 3).")
        .method<to_4x4_list>("to_4x4_list($self)\n--\n\nThe rows of the 4x4 form (z passes through) as a list of floats.")
        .method<to_4x4_numpy>("to_4x4_numpy($self)\n--\n\nThe rows of the 4x4 form as a float64 array of shape (4, 4).")
        .method<for_cairo>("for_cairo($self)\n--\n\nThe components (xx, yx, xy, yy, x0, y0).")
        .method<for_cairo, 1>("to_graphene($self)\n--\n\nThe components (xx, yx, xy, yy, x0, y0).")
        .method<get_translation>("get_translation($self)\n--\n\nThe translation (tx, ty).")
        .method<set_translation>("set_translation($self, tx, ty)\n--\n\nA copy with the translation replaced.\n\n"
                ":param tx: New offset along the x-axis.\n:param ty: New offset along the y-axis.")
        .method<without_translation>("without_translation($self)\n--\n\nA copy with the translation removed.")
        // Decomposition and queries.
        .method<decompose>("decompose($self)\n--\n\n"
                "The (tx, ty, angle_deg, sx, sy, skew_angle_deg) that compose gives this matrix from.")
        .method<get_scale>("get_scale($self)\n--\n\nThe scale (sx, sy); sy is negative when flipped.")
        .method<get_abs_scale>("get_abs_scale($self)\n--\n\nThe absolute scale (|sx|, |sy|).")
        .method<get_rotation>("get_rotation($self)\n--\n\nThe rotation angle in degrees.")
        .method<get_rotation, 1>("get_x_axis_angle($self)\n--\n\nThe angle of the transformed x-axis in degrees.")
        .method<core::y_axis_angle_deg>("get_y_axis_angle($self)\n--\n\nThe angle of the transformed y-axis in degrees.")
        .method<core::determinant_2x2>("get_determinant_2x2($self)\n--\n\nThe determinant of the linear part.")
        .method<core::is_identity>("is_identity($self)\n--\n\nWhether the matrix is the identity.")
        .method<core::is_flipped>("is_flipped($self)\n--\n\nWhether the matrix mirrors (negative determinant).")
        .method<has_zero_scale>("has_zero_scale($self, tolerance=1e-6)\n--\n\nWhether either axis scale is below the tolerance.\n\n"
                ":param tolerance: Smallest scale that counts as non-zero.")
        .method<is_close>("is_close($self, other, tol=1e-6)\n--\n\nWhether the two matrices agree within the tolerance.\n\n"
                ":param other: Matrix to compare with.\n:param tol: Tolerance on the entry differences.")
        // Composition.
        .method<pre_translate>("pre_translate($self, tx, ty)\n--\n\nApply a translation before this matrix's transformation.")
        .method<post_translate>("post_translate($self, tx, ty)\n--\n\nApply a translation after this matrix's transformation.")
        .method<pre_scale>(
                "pre_scale($self, sx, sy, center=None)\n--\n\nApply a scale before this matrix's transformation.\n\n"
                ":param sx: Scale factor for x-axis.\n:param sy: Scale factor for y-axis.\n"
                ":param center: Optional center point to scale around.")
        .method<post_scale>(
                "post_scale($self, sx, sy, center=None)\n--\n\nApply a scale after this matrix's transformation.\n\n"
                ":param sx: Scale factor for x-axis.\n:param sy: Scale factor for y-axis.\n"
                ":param center: Optional center point to scale around.")
        .method<pre_rotate>("pre_rotate($self, angle_deg, center=None)\n--\n\n"
                "Apply a rotation before this matrix's transformation.\n\n"
                ":param angle_deg: Rotation angle in degrees.\n"
                ":param center: Optional center point to rotate around.")
        .method<post_rotate>("post_rotate($self, angle_deg, center=None)\n--\n\n"
                "Apply a rotation after this matrix's transformation.\n\n"
                ":param angle_deg: Rotation angle in degrees.\n"
                ":param center: Optional center point to rotate around.")
        .method<pre_shear>(
                "pre_shear($self, shx, shy, center=None)\n--\n\n"
                "Apply a shear before this matrix's transformation.\n\n"
                ":param shx: Shear factor for x-axis.\n:param shy: Shear factor for y-axis.\n"
                ":param center: Optional center point to shear around.")
        .method<post_shear>(
                "post_shear($self, shx, shy, center=None)\n--\n\n"
                "Apply a shear after this matrix's transformation.\n\n"
                ":param shx: Shear factor for x-axis.\n:param shy: Shear factor for y-axis.\n"
                ":param center: Optional center point to shear around.")
        .method<invert>("invert($self)\n--\n\nThe inverse matrix; a matrix with a zero axis scale raises ValueError.")
        // Applying.
        .method<transform_point>(
                "transform_point($self, *args)\n--\n\nMap a point, given as (x, y) or as one tuple (x, y)."
                "\n\n:param args: ``x, y`` or one ``(x, y)`` tuple.")
        .method<transform_vector>(
                "transform_vector($self, *args)\n--\n\n"
                "Map a vector (translation ignored), given as (vx, vy) or as one tuple (vx, vy)."
                "\n\n:param args: ``vx, vy`` or one ``(vx, vy)`` tuple.")
        .method<transform_rectangle>(
                "transform_rectangle($self, *args)\n--\n\n"
                "The axis-aligned box (x, y, w, h) of a transformed rectangle, given as (x, y, w, h) or as one "
                "tuple."
                "\n\n:param args: ``x, y, w, h`` or one ``(x, y, w, h)`` tuple.")
        // Pickling.
        .method<reduce_ex>("__reduce_ex__($self, _protocol)\n--\n\nPickle through from_list.\n\n:param _protocol: Ignored.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .slot(Py_tp_str, reinterpret_cast<void*>(&str_slot))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot))
        .slot(Py_nb_matrix_multiply, reinterpret_cast<void*>(&matmul_slot))
        .unhashable();
    // Comes last, after the methods and slots have been collected in c, and publishes the class in
    // the geo module as Matrix.
    c.finish(geo, "Matrix");
}

}  // namespace kelvane::python::geo
