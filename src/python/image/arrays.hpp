#pragma once
// Image arguments and results of kelvane.image, shared by its modules.
//
// Reading: an argument goes through numpy.asarray, and its elements are read in flatten (C) order,
// as bytes (integers 0..255) or as 32-bit floats (through astype("float32")).  NumPy arrays of
// native-order bool, integer and float dtypes are read straight from their memory, through any
// strides; every other array goes through flatten().tolist() and converts element by element.  Both
// ways accept the same inputs and raise the same errors: a float element where a byte is required
// raises TypeError, an integer outside 0..255 OverflowError, the first failing element deciding.
// Results: new one-dimensional arrays that take over the native vector, reshaped.  Write-back:
// numpy.copyto into the asarray result, the last step of an in-place function.
#include <new>
#include <span>

#include "python/bind/bind.hpp"

namespace kelvane::python::image {

// Bytes read from an argument: in place for a C-contiguous uint8 array, otherwise an owned copy.
// The view stays valid while the call holds the argument (and the GIL).
struct Bytes {
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> view;
    bind::Ref pin;  // keeps a borrowed array's buffer from being resized away (bind::pin_buffer)
    operator std::span<const std::uint8_t>() const { return view; }
    std::size_t size() const { return view.size(); }
};

// numpy.asarray(o).
bind::Ref asarray(PyObject* o);
// numpy.asarray(o) for a function that writes into o: TypeError `message` unless the result is writable
// and uses o's own memory (o itself, or a view of o's buffer), so lists, tuples, bytes and read-only
// arrays are refused before any element is read.
bind::Ref asarray_writable(PyObject* o, const char* message);
// The element count of an asarray result.
std::size_t element_count(PyObject* array);
// The array's `shape` as (rows, cols); another rank raises ValueError "expected tuple of length 2, but
// got tuple of length N".
std::pair<std::size_t, std::size_t> shape_2d(PyObject* array);
// The elements of an asarray result in flatten order, each an integer 0..255.
Bytes read_bytes(PyObject* array);
// A 2-D image of bytes: numpy.asarray of an argument, its (height, width) and its bytes in row order.
// The array is held, so that a view of its buffer stays valid.
struct ByteImage {
    std::size_t height, width;
    Bytes bytes;
    bind::Ref array;
};
ByteImage read_byte_image(PyObject* o);
// The density argument `pixels_per_mm` of the dot and ramp functions; ValueError "pixels_per_mm must be
// positive, got (x, y)" unless both are above zero.
::kelvane::geo::Point2 checked_pixels_per_mm(::kelvane::geo::Point2 density);
// The elements of an asarray result as 32-bit floats, through its astype("float32").
std::vector<float> read_floats(PyObject* array);
// values.tolist() as bytes (a one-dimensional NumPy array read in place); AttributeError without tolist.
Bytes read_list_bytes(PyObject* values);
// values.tolist() as 64-bit floats (a one-dimensional NumPy array read in place).
std::vector<double> read_list_doubles(PyObject* values);

// A new array of `values` (taken over without a copy) reshaped to `shape`, a shape tuple.
template <class T>
bind::Ref new_array(std::vector<T>&& values, PyObject* shape);
// The same shaped (rows, cols).
template <class T>
bind::Ref new_array_2d(std::vector<T>&& values, std::size_t rows, std::size_t cols);
// A new uninitialised one-dimensional array of n elements and its memory: a result that the core fills
// completely, without the cost of zero-filling a large output first.
template <class T>
struct FlatArray {
    bind::Ref array;
    std::span<T> data;
};
template <class T>
FlatArray<T> new_flat_array(std::size_t n) {
    if (n > static_cast<std::size_t>(NPY_MAX_INTP) / sizeof(T)) throw std::bad_alloc();
    T* data = nullptr;
    bind::Ref array = bind::new_array<T>({static_cast<npy_intp>(n)}, &data);
    return {std::move(array), {data, n}};
}
// The same for a kernel's large outputs, called again and again (a conversion per frame): from 4 MiB
// on, the memory is pages that earlier such arrays held (a few kept, bounded in total), already
// faulted in, so the system does not zero them again; else fresh pages.  The contents are whatever
// the pages held: the core must write every element.
bind::Ref new_reused_array(std::size_t n, int npy_type, std::size_t item_size, void** data);
template <class T>
FlatArray<T> new_reused_flat_array(std::size_t n) {
    if (n > static_cast<std::size_t>(NPY_MAX_INTP) / sizeof(T)) throw std::bad_alloc();
    void* data = nullptr;
    bind::Ref array = new_reused_array(n, bind::npy_type_of<T>(), sizeof(T), &data);
    return {std::move(array), {static_cast<T*>(data), n}};
}
// `flat` reshaped to `shape`, a shape tuple; to (rows, cols).
bind::Ref reshape(const bind::Ref& flat, PyObject* shape);
bind::Ref reshape_2d(const bind::Ref& flat, std::size_t rows, std::size_t cols);
// numpy.copyto(destination, a one-dimensional uint8 array of `data`).
void write_back(PyObject* destination, std::vector<std::uint8_t>&& data);

// numpy.frombuffer over a bytes object (dtype numpy.uint8), reshaped to `shape`: a read-only array.
bind::Ref bytes_array(PyObject* bytes, PyObject* shape);
// numpy.zeros(shape, dtype).
bind::Ref zeros(PyObject* shape, const char* dtype);

extern template bind::Ref new_array(std::vector<std::uint8_t>&&, PyObject*);
extern template bind::Ref new_array(std::vector<float>&&, PyObject*);
extern template bind::Ref new_array(std::vector<double>&&, PyObject*);
extern template bind::Ref new_array_2d(std::vector<std::uint8_t>&&, std::size_t, std::size_t);
extern template bind::Ref new_array_2d(std::vector<float>&&, std::size_t, std::size_t);
extern template bind::Ref new_array_2d(std::vector<double>&&, std::size_t, std::size_t);

}  // namespace kelvane::python::image
