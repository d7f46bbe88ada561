// kelvane.ops.material.spec: PrismaticStock, CylinderStock, GridBudget, FoldEntry, MaterialFoldSpec,
// GridSpec.
#include "python/ops/material/spec.hpp"

#include "python/geo/matrix.hpp"
#include "python/mesh/args.hpp"
#include "python/ops/material.hpp"

namespace kelvane::python::ops::material {
namespace {

namespace core = ::kelvane::ops::material;

// Only the argument types are checked here. A zero or negative thickness is stored as given, and
// fold_effects documents the ValueError for an invalid stock.
core::PrismaticStock make_prismatic(PyTypeObject*, const bind::Call& a) {
    core::PrismaticStock s;
    s.polygons = a.get<bind::PolygonsArg>(0);
    s.thickness = a.get<double>(1);
    return s;
}

core::CylinderStock make_cylinder(PyTypeObject*, const bind::Call& a) {
    return {a.get<double>(0), a.get<double>(1)};
}

// The defaults stand in for omitted arguments. At 50 px/mm a 200 mm side asks for 10000 pixels,
// which is above the default cap of 8192.
core::GridBudget make_budget(PyTypeObject*, const bind::Call& a) {
    return {a.get<double>(0, 50.0), a.get<std::size_t>(1, std::size_t{8192})};
}

// Builds an entry from any Python sequence of objects. Their types are not examined here, so a
// wrong object surfaces in to_core rather than at construction.
PyFoldEntry make_entry(PyTypeObject*, const bind::Call& a) {
    PyFoldEntry e;
    e.source_key = a.get<std::string>(0);
    e.placement = a.get<geo::MatrixArg>(1);
    PyObject* effects = a.raw(2);
    // Only the sequence check sits inside the try, so the argument name is attached to that
    // failure alone. Errors raised by the steps after it pass up unchanged.
    try {
        bind::check_sequence(effects);
    } catch (const bind::Error&) {
        mesh::reraise_naming("effects");
    }
    // PySequence_Fast returns a list or tuple as it is and copies another sequence into a new
    // list. The reference is held to the end of the function so that the items stay alive during
    // the loop.
    bind::Ref fast = bind::own(PySequence_Fast(effects, "expected a sequence"));
    // The entry keeps the objects, not the container they came in. Appending to the caller's list
    // later leaves the entry as it was, while the state of an effect object is read only when the
    // spec is converted.
    bind::for_each_item(fast.get(), [&](PyObject* item) { e.effects.push_back(bind::Ref::borrow(item)); });
    return e;
}

// Follows the tp_traverse rule: the first non-zero result of visit ends the walk and is handed
// back to the collector. Empty references are skipped. Both FoldEntry and MaterialFoldSpec
// traverse through this helper.
int visit_effects(const std::vector<bind::Ref>& effects, visitproc visit, void* arg) {
    for (const bind::Ref& r : effects)
        if (const int v = r ? visit(r.get(), arg) : 0) return v;
    return 0;
}

// Returns the stock by value, so the spec does not depend on the Python stock object afterwards.
// The borrow is a temporary that lasts until the copy is made.
core::Stock read_stock(PyObject* o) {
    if (bind::is_instance<core::PrismaticStock>(o)) return *bind::Shared<core::PrismaticStock>(o);
    if (bind::is_instance<core::CylinderStock>(o)) return *bind::Shared<core::CylinderStock>(o);
    bind::raise(PyExc_TypeError, "stock must be a PrismaticStock or CylinderStock");
}

// Arguments are read in positional order, so with several bad ones the first decides the
// exception.
PyMaterialFoldSpec make_spec(PyTypeObject*, const bind::Call& a) {
    PyMaterialFoldSpec s;
    s.stock = read_stock(a.raw(0));
    // Each entry is copied into the spec, and a FoldEntry listed twice is stored twice. The copies
    // still refer to the same effect objects as the originals.
    for (const auto& entry : a.get<bind::Seq<bind::Shared<PyFoldEntry>>>(1)) s.entries.push_back(*entry);
    // None or an omitted argument leaves the default-constructed budget in place. The first
    // dereference opens the optional, the second the borrow.
    if (auto grid = a.get_optional<bind::Shared<core::GridBudget>>(2)) s.grid = **grid;
    s.wavelength_nm = a.get<double>(3, 0.0);
    s.max_power_watts = a.get<double>(4, 0.0);
    return s;
}

bind::Ref entry_effects(const PyFoldEntry& e) { return bind::list_of(e.effects); }

bind::Ref entry_placement(const PyFoldEntry& e) { return geo::wrap_matrix(e.placement); }

// The alternative held by the variant selects the Python class, so each stock type in the variant
// needs a class built in fill_spec.
bind::Ref spec_stock(const PyMaterialFoldSpec& s) {
    return std::visit([](const auto& stock) { return bind::wrap(stock); }, s.stock);
}

// The whole list is rebuilt on each access, so spec.entries[0] is spec.entries[0] is False in
// Python, and changing the returned list does not change the spec. Code that reads many entries
// should fetch the list once.
bind::Ref spec_entries(const PyMaterialFoldSpec& s) {
    return bind::list_of(s.entries, [](const PyFoldEntry& e) { return bind::wrap(e); });
}

bind::Ref spec_grid(const PyMaterialFoldSpec& s) { return bind::wrap(s.grid); }

// Width comes first, the order that compute_power_uvs expects for size_px, so the tuple can be
// passed straight back to it.
std::tuple<std::size_t, std::size_t> grid_size(const core::GridSpec& g) { return {g.size_px.width, g.size_px.height}; }

constexpr const char* k_prismatic_doc =
    "PrismaticStock(polygons, thickness)\n--\n\n"
    "A stock plate: its outline in world mm, the top surface at z = 0 and the\n"
    "bottom at z = -thickness.";
constexpr const char* k_cylinder_doc =
    "CylinderStock(diameter, length)\n--\n\n"
    "A rotary stock, folded in unrolled space: the axis along x in [0, length],\n"
    "the circumference as arc length along y in [-pi*diameter/2, pi*diameter/2].";
constexpr const char* k_budget_doc =
    "GridBudget(px_per_mm=50.0, max_px=8192)\n--\n\n"
    "The resolution budget of stock-grid outputs: the requested density and the\n"
    "per-side pixel cap.";
constexpr const char* k_entry_doc =
    "FoldEntry(source_key, placement, effects)\n--\n\n"
    "One node's contribution to a fold.\n\n"
    ":param source_key: The source node's key, recorded in the provenance.\n"
    ":param placement: A Matrix from workpiece-local to world mm.\n"
    ":param effects: The node's effects (VectorEffect, RasterEffect or\n"
    "    VolumeEffect), checked when the spec is folded.";
constexpr const char* k_spec_doc =
    "MaterialFoldSpec(stock, entries, grid=None, wavelength_nm=0.0, max_power_watts=0.0)\n--\n\n"
    "The full input of a fold.\n\n"
    ":param stock: A PrismaticStock or CylinderStock.\n"
    ":param entries: FoldEntry objects, folded in list order.\n"
    ":param grid: A GridBudget; None gives the defaults.\n"
    ":param wavelength_nm: Laser wavelength; 0 means unconfigured.\n"
    ":param max_power_watts: Optical power at full power; 0 means unconfigured.";
constexpr const char* k_grid_doc = "The resolved grid of a state's raster outputs.";

}  // namespace

// Reads Python objects and produces core values, which is what lets fold_effects release the lock
// once this has returned.
core::MaterialFoldSpec PyMaterialFoldSpec::to_core() const {
    // The initialiser is positional and has to follow the member order of the core spec. The last
    // two values are both doubles, so swapping them would compile without complaint.
    core::MaterialFoldSpec out{stock, {}, grid, wavelength_nm, max_power_watts};
    out.entries.reserve(entries.size());
    for (const PyFoldEntry& e : entries) {
        // The core entry takes its effects before the placement, the reverse of PyFoldEntry. The
        // effects start empty and are filled below.
        core::FoldEntry entry{e.source_key, {}, e.placement};
        entry.effects.reserve(e.effects.size());
        // An exception from here leaves the function before anything is returned, so the caller
        // never receives a partly converted spec.
        for (const bind::Ref& effect : e.effects) entry.effects.push_back(effect_from_py(effect.get()));
        out.entries.push_back(std::move(entry));
    }
    return out;
}

// Lets the state module return a GridSpec without knowing how the class is bound. The class itself
// is built in fill_spec.
bind::Ref wrap_grid_spec(const core::GridSpec& grid) { return bind::wrap(grid); }

// Each class follows the same sequence: create it, add the constructor and members, then finish it
// under its module name. A new member has to be added before the finish call.
void fill_spec(bind::Module& m) {
    bind::Class<core::PrismaticStock> prismatic("kelvane.ops.material.spec.PrismaticStock", k_prismatic_doc);
    prismatic.init<make_prismatic>(k_prismatic_doc)
        .readonly<&core::PrismaticStock::polygons>("polygons", "Stock outline polygons in world mm.")
        .readonly<&core::PrismaticStock::thickness>("thickness", "Stock thickness in mm.");
    prismatic.finish(m, "PrismaticStock");

    bind::Class<core::CylinderStock> cylinder("kelvane.ops.material.spec.CylinderStock", k_cylinder_doc);
    cylinder.init<make_cylinder>(k_cylinder_doc)
        .readonly<&core::CylinderStock::diameter>("diameter", "Workpiece diameter in mm.")
        .readonly<&core::CylinderStock::length>("length", "Axial length in mm.");
    cylinder.finish(m, "CylinderStock");

    bind::Class<core::GridBudget> budget("kelvane.ops.material.spec.GridBudget", k_budget_doc);
    budget.init<make_budget>(k_budget_doc)
        .readonly<&core::GridBudget::px_per_mm>("px_per_mm", "Requested grid density in pixels per millimetre.")
        .readonly<&core::GridBudget::max_px>("max_px", "Per-side pixel cap; ``px_per_mm`` is scaled down to fit.");
    budget.finish(m, "GridBudget");

    // Takes part in garbage collection because an entry can hold arbitrary objects. A list passed
    // inside effects can later be given the entry itself, a cycle that reference counting alone
    // would never free. The clear callback breaks it by dropping the effects.
    bind::Class<PyFoldEntry> entry("kelvane.ops.material.spec.FoldEntry", k_entry_doc);
    entry.init<make_entry>(k_entry_doc)
        .readonly<&PyFoldEntry::source_key>("source_key", "The source node's key.")
        .readonly<entry_placement>("placement", "The placement Matrix (a new object).")
        .readonly<entry_effects>("effects", "A new list of the effect objects.")
        .gc(+[](const PyFoldEntry& e, visitproc visit, void* arg) { return visit_effects(e.effects, visit, arg); },
            +[](PyFoldEntry& e) { e.effects.clear(); });
    entry.finish(m, "FoldEntry");

    // The stock, entries and grid are read-only, while the two laser values can be set from
    // Python. Those setters are what can collide with a fold in progress, since fold_effects keeps
    // the spec borrowed for reading.
    bind::Class<PyMaterialFoldSpec> spec("kelvane.ops.material.spec.MaterialFoldSpec", k_spec_doc);
    spec.init<make_spec>(k_spec_doc)
        .readonly<spec_stock>("stock", "A new stock object with the stored values.")
        .readonly<spec_entries>("entries", "A new list of copies of the entries.")
        .readonly<spec_grid>("grid", "A new GridBudget with the stored budget.")
        .field<&PyMaterialFoldSpec::wavelength_nm>("wavelength_nm", "Laser wavelength in nm; 0 means unconfigured.")
        .field<&PyMaterialFoldSpec::max_power_watts>("max_power_watts",
                                                     "Optical power at full power in W; 0 means unconfigured.")
        .gc(+[](const PyMaterialFoldSpec& s, visitproc visit, void* arg) {
                // The stored entries are C++ copies with their own references to the effects, not
                // FoldEntry objects the collector could visit by itself. Leaving them out would
                // hide those references and keep such cycles alive.
                for (const PyFoldEntry& e : s.entries)
                    if (const int v = visit_effects(e.effects, visit, arg)) return v;
                return 0;
            },
            +[](PyMaterialFoldSpec& s) { s.entries.clear(); });
    spec.finish(m, "MaterialFoldSpec");

    // No constructor is registered for this class, unlike the others here. Python code obtains an
    // object through the grid attribute of a MaterialState.
    bind::Class<core::GridSpec> grid("kelvane.ops.material.spec.GridSpec", k_grid_doc);
    grid.readonly<grid_size>("size_px", "(width, height) in pixels.")
        .readonly<&core::GridSpec::origin_mm>("origin_mm", "World (x, y) of the corner of pixel (0, 0).")
        .readonly<&core::GridSpec::px_per_mm>("px_per_mm", "(x, y) density in pixels per mm.");
    grid.finish(m, "GridSpec");
}

}  // namespace kelvane::python::ops::material
