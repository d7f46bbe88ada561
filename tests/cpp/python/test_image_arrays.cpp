// The image argument helpers (both reading paths, float reading, new arrays, write-back) and the native
// converter between ScanMode and its Python members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/scan.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace test_image_arrays {

namespace bind = kelvane::python::bind;
namespace image = kelvane::python::image;
using kelvane::test::take_error;
using Outcome = std::pair<std::string, std::string>;

namespace {

// Evaluates one expression in a fresh dictionary with NumPy as np. A failure is printed and
// returned as a null Ref.
bind::Ref eval(const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref np = bind::Ref::steal(PyImport_ImportModule("numpy"));
    PyDict_SetItemString(globals.get(), "np", np.get());
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    return r;
}

std::string repr(PyObject* o) {
    bind::Ref s = bind::Ref::steal(PyObject_Repr(o));
    return PyUnicode_AsUTF8(s.get());
}

// The bytes read from `code`'s value through numpy.asarray, or the error raised, as text.
Outcome read_bytes_of(const char* code) {
    bind::Ref value = eval(code);
    if (!value) return {"<eval failed>", code};
    std::string out;
    // The guard turns an exception into -1 with the Python error pending, which is then read as a
    // class and message pair. Success and failure thus share one comparable type.
    const int ok = bind::guard([&] {
        bind::Ref array = image::asarray(value.get());
        const image::Bytes b = image::read_bytes(array.get());
        // The view may point straight into the array's memory, so the array must stay alive while
        // the bytes are written out as text.
        for (std::uint8_t v : b.view) out += std::to_string(v) + ",";
        return 0;
    }, -1);
    if (ok < 0) return take_error();
    return {"ok", out};
}

}  // namespace

TEST(ImageArrays, ArrayMemoryAndListPathReadAlike) {
    // Each NumPy array (read from its memory) against the same values as an object array (read through
    // flatten().tolist()): same bytes, same exception class and message, the first failing element first.
    const char* cases[] = {
        "np.array([[1, 2], [3, 255]], dtype=np.uint8)",
        "np.array([[1, 2], [3, 255]], dtype=np.uint8)[:, ::-1]",
        "np.asfortranarray(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int64))",
        "np.array([True, False, True])",
        "np.arange(12, dtype=np.uint16).reshape(3, 4)[::2, 1::2]",
        "np.array([1, 300, -1], dtype=np.int32)",
        "np.array([1, -1, 300], dtype=np.int16)",
        "np.array([[0.0, 1.5]])",
        "np.zeros((0, 3))",
        "np.array(7, dtype=np.int8)",
        "np.array([2**63], dtype=np.uint64)",
    };
    for (const char* c : cases) {
        const Outcome direct = read_bytes_of(c);
        // tolist() loses the shape when an axis is empty: np.zeros((0, 3)) becomes [], which alone
        // would give shape (0,). Reshaping to the original shape keeps both sides comparable.
        const std::string as_objects = std::string("np.array(") + c + ".tolist(), dtype=object).reshape(" + c + ".shape)";
        EXPECT_EQ(direct, read_bytes_of(as_objects.c_str())) << c;
    }
    // The reversed columns are read row by row in logical order, so [[1, 2], [3, 255]] gives 2, 1,
    // 255, 3 whatever the memory layout.
    EXPECT_EQ(read_bytes_of("np.array([[1, 2], [3, 255]], dtype=np.uint8)[:, ::-1]"), (Outcome{"ok", "2,1,255,3,"}));
    // 300 does not fit a byte and comes before -1, so its message wins. With the order swapped,
    // the next check expects the message for negative values.
    EXPECT_EQ(read_bytes_of("np.array([1, 300, -1])"),
              (Outcome{"OverflowError", "out of range integral type conversion attempted"}));
    EXPECT_EQ(read_bytes_of("np.array([1, -1, 300])"), (Outcome{"OverflowError", "can't convert negative int to unsigned"}));
    // Floats are refused by type, even 0.0, which has a whole value.
    EXPECT_EQ(read_bytes_of("[[0.0, 1.5]]"), (Outcome{"TypeError", "'float' object cannot be interpreted as an integer"}));
    EXPECT_EQ(read_bytes_of("bytearray(b'\\x01\\x02')"), (Outcome{"ok", "1,2,"}));
}

TEST(ImageArrays, ContiguousBytesAreReadInPlace) {
    bind::Ref a = eval("np.arange(6, dtype=np.uint8).reshape(2, 3)");
    const image::Bytes b = image::read_bytes(a.get());
    // Equal addresses prove that no copy was made, and the empty owned buffer confirms that the
    // view borrows from the array. The array must therefore outlive it.
    EXPECT_EQ(static_cast<const void*>(b.view.data()), PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get())));
    EXPECT_TRUE(b.owned.empty());
}

TEST(ImageArrays, FloatsGoThroughFloat32) {
    // 2**24 + 1 is 16777217, which needs 25 significant bits while float32 has 24, so it rounds to
    // 16777216. The column-major input must still come out in row order.
    bind::Ref a = eval("np.asfortranarray(np.array([[1, 2**24 + 1], [3, -7]]))");
    bind::Ref arr = bind::guard([&] { return image::asarray(a.get()); }, bind::Ref());
    const std::vector<float> v = bind::guard([&] { return image::read_floats(arr.get()); }, std::vector<float>{});
    EXPECT_EQ(v, (std::vector<float>{1.0f, 16777216.0f, 3.0f, -7.0f}));  // C order, float32 rounding
    bind::Ref bad = eval("np.array(['x'])");
    // The guard's return value is ignored because the pending error is checked on the next line.
    bind::guard([&] { image::read_floats(bad.get()); return 0; }, -1);
    EXPECT_EQ(take_error().first, "ValueError");
}

TEST(ImageArrays, ShapeIsReadAsAPair) {
    // The messages come from reading the shape tuple as a pair: three axes give a tuple of length
    // 3, and np.zeros(5) has shape (5,) with length 1.
    for (auto [code, message] : {std::pair{"np.zeros((2, 3, 4))", "expected tuple of length 2, but got tuple of length 3"},
                                 std::pair{"np.zeros(5)", "expected tuple of length 2, but got tuple of length 1"}}) {
        bind::Ref a = eval(code);
        bind::guard([&] { image::shape_2d(a.get()); return 0; }, -1);
        EXPECT_EQ(take_error(), (Outcome{"ValueError", message}));
    }
    bind::Ref a = eval("np.zeros((2, 3))");
    EXPECT_EQ(image::shape_2d(a.get()), (std::pair<std::size_t, std::size_t>{2, 3}));
}

TEST(ImageArrays, NewArraysTakeOverTheVector) {
    std::vector<double> values{1, 2, 3, 4, 5, 6};
    // The address is taken before the move, since values may not be relied on afterwards. Moving a
    // vector keeps its buffer, so finding the same address in the array shows that the elements
    // were not copied.
    const double* data = values.data();
    bind::Ref shape = eval("(3, 2)");
    bind::Ref a = bind::guard([&] { return image::new_array(std::move(values), shape.get()); }, bind::Ref());
    ASSERT_TRUE(a);
    EXPECT_EQ(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get())), static_cast<const void*>(data));
    EXPECT_EQ(repr(a.get()), "array([[1., 2.],\n       [3., 4.],\n       [5., 6.]])");
    // Rows come before columns: 1 and 2 give a single row of two elements.
    bind::Ref b = bind::guard([&] { return image::new_array_2d(std::vector<std::uint8_t>{7, 8}, 1, 2); }, bind::Ref());
    EXPECT_EQ(repr(b.get()), "array([[7, 8]], dtype=uint8)");
}

TEST(ImageArrays, WriteBackReachesFlatBuffersOnly) {
    bind::Ref flat = eval("np.zeros(4, dtype=np.uint8)");
    // The target has one axis of 4 elements, matching the source vector, so the assignment goes
    // through.
    ASSERT_EQ(bind::guard([&] { image::write_back(flat.get(), {1, 2, 3, 4}); return 0; }, -1), 0);
    EXPECT_EQ(repr(flat.get()), "array([1, 2, 3, 4], dtype=uint8)");
    // A (2, 2) array cannot take a one-dimensional source of 4: NumPy's broadcasting error, nothing written.
    bind::Ref square = eval("np.zeros((2, 2), dtype=np.uint8)");
    bind::guard([&] { image::write_back(square.get(), {1, 2, 3, 4}); return 0; }, -1);
    EXPECT_EQ(take_error().first, "ValueError");
    EXPECT_EQ(repr(square.get()), "array([[0, 0],\n       [0, 0]], dtype=uint8)");
    // A bytearray shares its memory with its asarray view, so it changes.
    bind::Ref buffer = eval("bytearray(3)");
    // The write goes to the array view, but the check below looks at the original bytearray, which
    // shows the change because both use the same memory.
    bind::Ref view = bind::guard([&] { return image::asarray(buffer.get()); }, bind::Ref());
    ASSERT_EQ(bind::guard([&] { image::write_back(view.get(), {9, 8, 7}); return 0; }, -1), 0);
    // Python prints byte 9 as \t, and 8 and 7 as hexadecimal escapes.
    EXPECT_EQ(repr(buffer.get()), "bytearray(b'\\t\\x08\\x07')");
}

TEST(ImageScanMode, NativeConversionUsesTheMemberObjects) {
    bind::Ref scan = bind::Ref::steal(PyImport_ImportModule("kelvane.image.scan"));
    ASSERT_TRUE(scan);
    bind::Ref cls = bind::Ref::steal(PyObject_GetAttrString(scan.get(), "ScanMode"));
    bind::Ref full = bind::Ref::steal(PyObject_GetAttrString(cls.get(), "FULL_SWEEP"));
    bind::Ref segmented = bind::Ref::steal(PyObject_GetAttrString(cls.get(), "SEGMENTED"));
    using kelvane::image::scan::ScanMode;
    EXPECT_EQ(bind::Converter<ScanMode>::convert(full.get()), ScanMode::FullSweep);
    EXPECT_EQ(bind::Converter<ScanMode>::convert(segmented.get()), ScanMode::Segmented);
    // Pointers are compared, not values: the converter must return the existing enum member, so
    // that identity tests with "is" work in Python.
    EXPECT_EQ(bind::to_py(ScanMode::FullSweep).get(), full.get());
    EXPECT_EQ(bind::to_py(ScanMode::Segmented).get(), segmented.get());
    bind::Ref one = bind::Ref::steal(PyLong_FromLong(1));
    // A plain int is not accepted in place of a member, and the error names both the type given
    // and the type wanted.
    bind::guard([&] { bind::Converter<ScanMode>::convert(one.get()); return 0; }, -1);
    EXPECT_EQ(take_error(), (Outcome{"TypeError", "'int' object is not an instance of 'ScanMode'"}));
}

}  // namespace test_image_arrays
