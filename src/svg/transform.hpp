#pragma once
// The SVG transform attribute as one affine Matrix.  Lenient: it never fails, skips what it does not
// recognise and stops quietly at the first break in the syntax (a name without '(' or a '(' without ')'),
// keeping every function read before it.
#include <string_view>

#include "geo/matrix.hpp"

namespace kelvane::svg {

// matrix (exactly six numbers, else the identity), translate, scale, rotate (about a centre given as the
// second and third numbers), skewX, skewY; names are case-sensitive and others are the identity.  The
// functions compose left to right (M = M · factor), so the rightmost acts first on points.
geo::Matrix parse_svg_transform(std::string_view text);

}  // namespace kelvane::svg
