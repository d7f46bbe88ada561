/*
 * Maps boundary tags to string literals, which callers need not free.
 */
#include "mesh/types.hpp"

namespace kelvane::mesh {

const char* boundary_tag_name(BoundaryTag tag) {
    switch (tag) {
        case BoundaryTag::outer: return "outer";
        case BoundaryTag::inner: return "inner";
        case BoundaryTag::free: return "free";
    }
    // Reached only by a value outside the enumerators, such as a cast 3.
    return "free";
}

}  // namespace kelvane::mesh
