#pragma once
// The mesh builders' name for the geometry layer's constrained Delaunay triangulation.
#include "geo/cdt.hpp"

namespace kelvane::mesh {

using geo::Cdt;
using geo::CdtError;

}  // namespace kelvane::mesh
