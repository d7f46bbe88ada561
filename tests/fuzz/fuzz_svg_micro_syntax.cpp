// libFuzzer target over the SVG micro-syntax readers (path data, coordinates, transform, length).
// Built and run outside CI by scripts/fuzz_svg.sh; the inputs it keeps are replayed by the C++ tests
// from tests/data/svg_fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" const char* kelvane_svg_fuzz_check(const char* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* fault = kelvane_svg_fuzz_check(reinterpret_cast<const char*>(data), size)) {
        std::fprintf(stderr, "%s\n", fault);
        std::abort();
    }
    return 0;
}
