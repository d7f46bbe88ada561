// The properties of svg_micro_syntax_checks.hpp behind a C entry point, compiled by GCC: clang 14 cannot
// destroy libstdc++ 12's std::expected, so only the readers themselves are built by clang for the fuzzer.
#include <string>

#include "svg_micro_syntax_checks.hpp"

extern "C" const char* kelvane_svg_fuzz_check(const char* data, std::size_t size) {
    static std::string fault;
    fault = kelvane::svg::fuzz::check_micro_syntax({data, size});
    return fault.empty() ? nullptr : fault.c_str();
}
