/*
 * Shared steps for functions that take a flat pixel buffer with width, height and stride. Callers
 * read the sizes first, check them against the buffer's element count, and only then size outputs
 * or copy the bytes.
 */
#include "python/image/layout.hpp"

#include <new>

#include "image/convert.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {

std::tuple<std::size_t, std::size_t, std::size_t> layout_arguments(const bind::Call& a) {
    const auto width = a.get<std::size_t>(1);
    const auto height = a.get<std::size_t>(2);
    const auto stride = a.get<std::size_t>(3);
    return {width, height, stride};
}

void check_layout(PyObject* array, std::size_t width, std::size_t height, std::size_t stride, bool through_red) {
    bind::unwrap(::kelvane::image::convert::check_layout(element_count(array), width, height, stride, through_red));
}

std::size_t pixel_count(std::size_t width, std::size_t height) {
    std::size_t n = 0;
    // A wrapped product would allocate a small output for a huge image.
    if (__builtin_mul_overflow(width, height, &n)) throw std::bad_alloc();
    return n;
}

std::vector<std::uint8_t> read_owned_bytes(PyObject* array) {
    Bytes bytes = read_bytes(array);
    // Bytes that are already owned are moved out; a borrowed view is copied, so the caller may
    // change the result without touching the array.
    if (!bytes.owned.empty() || bytes.view.empty()) return std::move(bytes.owned);
    return {bytes.view.begin(), bytes.view.end()};
}

}  // namespace kelvane::python::image
