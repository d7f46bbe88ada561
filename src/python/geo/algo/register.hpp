/*
 * Declares the functions that populate the algo package, one for each submodule, so that the code
 * building the parent can call them without knowing what the submodules contain. Every function
 * takes the parent by reference and returns nothing, which leaves no return value to check for
 * failure. The parent module must therefore exist before the first call. Entry in sys.modules is
 * what lets Python import a submodule by its dotted name although it has no file of its own.
 */
#pragma once
// Registrations of the submodules of kelvane.geo.algo: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::geo::algo {

void register_analysis(bind::Module& parent);
void register_astar(bind::Module& parent);
void register_clipping(bind::Module& parent);
void register_cylindrical(bind::Module& parent);
void register_engagement(bind::Module& parent);
void register_fillet(bind::Module& parent);
void register_fitting(bind::Module& parent);
void register_helix(bind::Module& parent);
void register_hull(bind::Module& parent);
void register_medial_axis(bind::Module& parent);
void register_interp(bind::Module& parent);
void register_intersect(bind::Module& parent);
void register_minkowski2d(bind::Module& parent);
void register_narrow(bind::Module& parent);
// Stands for a nested package: its own submodules have their declarations in the register.hpp of
// nest2d.
void register_nest2d(bind::Module& parent);
void register_offset(bind::Module& parent);
void register_ordering(bind::Module& parent);
void register_overcut(bind::Module& parent);
void register_polylabel(bind::Module& parent);
void register_ramp(bind::Module& parent);
void register_rootfind(bind::Module& parent);
void register_simplify(bind::Module& parent);
void register_smooth(bind::Module& parent);
void register_spatial_grid2d(bind::Module& parent);
void register_spiral(bind::Module& parent);
void register_trace(bind::Module& parent);
void register_trochoid(bind::Module& parent);

}  // namespace kelvane::python::geo::algo
