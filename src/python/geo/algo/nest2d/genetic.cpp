// kelvane.geo.algo.nest2d.genetic: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/register.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_genetic(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.algo.nest2d.genetic", "Genetic algorithm for nesting optimization.\n"
    "\n"
    "Provides a GeneticAlgorithm class that manages a population of\n"
    "placement configurations (rotations, flips) and evolves them\n"
    "via mutation, crossover, and selection.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::algo::nest2d
