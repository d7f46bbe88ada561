// kelvane.compressed_array
#include "lib/compressed_array.hpp"

#include <cstring>

#include "python/bind/bind.hpp"
#include "python/bind/nd_array.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python {
namespace {

using ::kelvane::CompressedArray;
using ::kelvane::Dtype;
using bind::NdArray;
using bind::Ref;

// Stores the array's elements in logical C order: straight from its buffer when it is C-contiguous and
// aligned, otherwise copied element by element through its strides.
template <class T, int ND>
Ref compress_array(NdArray<T, ND> in, Dtype dtype) {
    // The extents are read in axis order, so a 2 x 3 input gives {2, 3}. They are kept apart from
    // the bytes, which carry no layout, and to_numpy needs them to rebuild the rows.
    std::vector<std::uint64_t> shape;
    for (int d = 0; d < ND; ++d) shape.push_back(in.dim(d));
    const std::size_t count = in.size();
    // An empty array takes the direct path whatever its strides, because no element of it is ever
    // read; the byte span then has length zero.
    if (count == 0 || in.direct()) {
        const auto* data = reinterpret_cast<const std::byte*>(in.data());
        return bind::wrap<CompressedArray>(
            bind::unwrap(CompressedArray::from_bytes({data, count * sizeof(T)}, std::move(shape), dtype)));
    }
    // The copy has to be a named local: from_bytes gets only a span over it, so the vector must
    // live until that call returns.
    const std::vector<T> copy = bind::strided_copy(in);
    return bind::wrap<CompressedArray>(bind::unwrap(
        CompressedArray::from_bytes(std::as_bytes(std::span<const T>(copy)), std::move(shape), dtype)));
}

bind::Out from_float32(const bind::Call& a) {
    // The element type and rank are deduced from the reader, but the Dtype is passed by hand and
    // nothing compares the two. A float paired with Int32 would still compile, and the sizes would
    // agree, yet to_numpy would hand back integers.
    return compress_array(a.get<NdArray<float, 1>>(0), Dtype::Float32);
}

bind::Out from_int32(const bind::Call& a) {
    return compress_array(a.get<NdArray<std::int32_t, 1>>(0), Dtype::Int32);
}

bind::Out from_uint8_2d(const bind::Call& a) {
    return compress_array(a.get<NdArray<std::uint8_t, 2>>(0), Dtype::UInt8);
}

bind::Out from_float32_2d(const bind::Call& a) {
    return compress_array(a.get<NdArray<float, 2>>(0), Dtype::Float32);
}

// A large result takes pages kept from earlier large results where there are some (decompression
// writes every byte, so what they held does not matter): fresh pages are zeroed by the system first,
// which costs about as much as the decompression and does not scale across threads.
template <class T>
Ref new_flat(std::size_t n, std::byte** data) {
    // The raw pointer goes out through data while ownership goes out through the return value, so
    // the caller must hold the returned Ref for as long as it writes through the pointer.
    auto flat = image::new_reused_flat_array<T>(n);
    *data = reinterpret_cast<std::byte*>(flat.data.data());
    // The explicit move is needed because a member of a local struct is not moved implicitly on
    // return.
    return std::move(flat.array);
}

// Decompresses with the interpreter lock released, straight into the buffer of the array returned.
bind::Out to_numpy(const bind::Call& a) {
    // c refers to what the guard holds, so the guard must outlive the last use of c, which is the
    // shape read after decompression.
    bind::Shared<CompressedArray> guard(a.self);
    const CompressedArray& c = *guard;
    const std::size_t elem = ::kelvane::dtype_size(c.dtype());
    // The element count comes from the byte size: 48 bytes of Float32 give 12 elements.
    const std::size_t n = static_cast<std::size_t>(c.uncompressed_size() / elem);
    std::byte* data = nullptr;
    Ref arr;
    // A new Dtype needs its own case here, since otherwise arr stays empty and data stays null.
    switch (c.dtype()) {
        case Dtype::Float32: arr = new_flat<float>(n, &data); break;
        case Dtype::Int32: arr = new_flat<std::int32_t>(n, &data); break;
        case Dtype::UInt8: arr = new_flat<std::uint8_t>(n, &data); break;
    }
    // The array is allocated before this call because creating Python objects needs the
    // interpreter lock. The lambda touches only c and raw memory, and unwrap stays outside it so
    // that the result is examined with the lock held again.
    bind::unwrap(bind::without_gil([&] { return c.decompress_into({data, n * elem}); }));
    const auto& shape = c.shape();
    if (shape.size() <= 1) return arr;
    // PyTuple_SET_ITEM takes over the reference it is given, hence the release on each converted
    // extent.
    Ref dims = bind::own(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    for (std::size_t i = 0; i < shape.size(); ++i)
        PyTuple_SET_ITEM(dims.get(), static_cast<Py_ssize_t>(i), bind::to_py(shape[i]).release());
    Ref reshape = bind::own(PyObject_GetAttrString(arr.get(), "reshape"));
    // The extents go in as one tuple argument, as in reshape((2, 3)). On a contiguous flat array
    // numpy returns a view that keeps the flat array alive, so dropping arr here is fine.
    return bind::own(PyObject_CallOneArg(reshape.get(), dims.get()));
}

constexpr const char* k_class_doc =
    "A numpy-compatible array stored in compressed (zstd) form.\n\nCreated by kelvane's scene compiler and "
    "texture rasterizer to keep\nlarge numpy buffers compressed in memory until they are needed\nfor GPU "
    "upload.  Call :meth:`to_numpy` to decompress on demand.\n\nArrays smaller than 4 KB are stored "
    "uncompressed to avoid overhead.";

}  // namespace

void fill_compressed_array(bind::Module& m) {
    bind::Class<CompressedArray> c("kelvane.compressed_array.CompressedArray", k_class_doc);
    // In each docstring CPython takes the text before the "--" line as the signature, so that
    // first line must keep its exact form and match the arguments the function reads.
    c.static_method<from_float32>("from_float32(data)\n--\n\nCreate a CompressedArray from a 1-D float32 numpy array."
        "\n\n:param data: A 1-D float32 NumPy array.")
        .static_method<from_int32>("from_int32(data)\n--\n\nCreate a CompressedArray from a 1-D int32 numpy array."
            "\n\n:param data: A 1-D int32 NumPy array.")
        .static_method<from_uint8_2d>("from_uint8_2d(data)\n--\n\nCreate a CompressedArray from a 2-D uint8 numpy array."
            "\n\n:param data: A 2-D uint8 NumPy array.")
        .static_method<from_float32_2d>("from_float32_2d(data)\n--\n\nCreate a CompressedArray from a 2-D float32 numpy array."
            "\n\n:param data: A 2-D float32 NumPy array.")
        .method<to_numpy>("to_numpy($self)\n--\n\nDecompress and return a numpy array with the original dtype\nand shape.")
        .readonly<&CompressedArray::compressed_size>("compressed_size", "Size of the compressed (or raw) payload in bytes.")
        .readonly<&CompressedArray::uncompressed_size>("uncompressed_size", "Size of the original uncompressed data in bytes.")
        .readonly<&CompressedArray::ratio>("ratio", "Compression ratio (compressed / uncompressed).");
    c.finish(m, "CompressedArray");
}

}  // namespace kelvane::python
