// kelvane.geo.algo.smooth: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/register.hpp"

namespace kelvane::python::geo::algo {

void register_smooth(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.smooth", "Polyline smoothing using Gaussian kernels.\n"
    "\n"
    "Provides Gaussian kernel computation and circular/linear polyline\n"
    "smoothing with configurable corner angle thresholds to preserve\n"
    "sharp features.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo
