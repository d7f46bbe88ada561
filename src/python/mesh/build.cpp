// kelvane.mesh.build: the mesh builders.
#include "mesh/prism.hpp"

#include "python/bind/bind.hpp"
#include "python/fill.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

bind::Out build_prism_mesh(const bind::Call& a) {
    const auto outer = a.get<RingArg>(0);
    const auto holes = a.get<RingsArg>(1, std::vector<::kelvane::geo::Polygon>{});
    const double thickness = a.get<double>(2, 18.0);
    const double uv_scale = a.get<double>(3, 300.0);
    const double z_top = a.get<double>(4, 0.0);
    auto made = ::kelvane::mesh::build_prism_mesh(outer, holes, thickness, uv_scale, z_top);
    if (!made) bind::raise(PyExc_ValueError, made.error());
    return bind::wrap<::kelvane::mesh::PrismMesh>(std::move(*made));
}

}  // namespace

void fill_build(bind::Module& m) {
    m.def<build_prism_mesh>("build_prism_mesh(outer, holes=..., thickness=18.0, uv_scale=300.0, z_top=0.0)\n--\n\n");
}

}  // namespace kelvane::python::mesh
