#pragma once
// Flat ARGB32 buffer arguments (rgba, width, height, stride, ...) shared by kelvane.image.convert and
// kelvane.image.transparency.
#include <tuple>

#include "python/bind/bind.hpp"

namespace kelvane::python::image {

inline constexpr const char* k_writable_rgba = "rgba must be a writable buffer";

// width, height and stride: arguments 1 to 3, unsigned sizes.
std::tuple<std::size_t, std::size_t, std::size_t> layout_arguments(const bind::Call& a);
// ValueError "buffer too short: ..." unless the asarray result holds the layout (up to the last pixel's red
// byte with `through_red`); checked before anything is read or allocated.
void check_layout(PyObject* array, std::size_t width, std::size_t height, std::size_t stride, bool through_red);
// width × height; MemoryError when it does not fit a size_t.
std::size_t pixel_count(std::size_t width, std::size_t height);
// The elements of an asarray result as an owned byte vector, for an in-place function's working copy.
std::vector<std::uint8_t> read_owned_bytes(PyObject* array);

}  // namespace kelvane::python::image
