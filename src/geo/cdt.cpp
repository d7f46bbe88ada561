// The one translation unit that includes CGAL: a Constrained_Delaunay_triangulation_2 on exact predicates
// and inexact constructions, shared by the mesh builders and the medial axis.  A constraint that crosses
// another throws in the engine (no intersection point is ever constructed); every engine exception is
// caught here and becomes an error value.
#include "geo/cdt.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <cmath>
#include <limits>
#include <new>
#include <numeric>

namespace kelvane::geo {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<Cdt::Vertex, Kernel>;
using FaceBase = CGAL::Triangulation_face_base_with_info_2<std::int64_t, Kernel,
                                                           CGAL::Constrained_triangulation_face_base_2<Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Engine = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds,
                                                          CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Handle = Engine::Vertex_handle;

}  // namespace

struct Cdt::Impl {
    Engine engine;
    std::vector<Handle> handles;  // by vertex id
    bool broken = false;
    Handle last;  // the vertex of the latest insertion

    // The vertex at p, created when new.  The point location starts at the latest vertex, which keeps
    // the walk short for nearby points; where the walk starts does not change the result.
    std::expected<Cdt::Vertex, CdtError> add(const Engine::Point& p) {
        if (handles.size() >= std::numeric_limits<Vertex>::max() - 1) return std::unexpected(CdtError::out_of_memory);
        const std::size_t before = engine.number_of_vertices();
        Engine::Face_handle hint;
        if (last != Handle() && engine.dimension() == 2) hint = last->face();
        last = engine.insert(p, hint);
        if (engine.number_of_vertices() != before) {
            handles.push_back(last);
            last->info() = static_cast<Vertex>(handles.size() - 1);
        }
        return last->info();
    }

    // Runs f, turning every exception into an error; any failure but a refusal breaks the triangulation.
    template <class F>
    auto guarded(F&& f) -> decltype(f()) {
        if (broken) return std::unexpected(CdtError::failed);
        CdtError error;
        try {
            return f();
        } catch (const Engine::Intersection_of_constraints_exception&) {
            error = CdtError::crossing;
        } catch (const std::bad_alloc&) {
            error = CdtError::out_of_memory;
        } catch (...) {
            error = CdtError::failed;
        }
        broken = true;
        return std::unexpected(error);
    }
};

Cdt::Cdt() : impl_(std::make_unique<Impl>()) {}
Cdt::~Cdt() = default;
Cdt::Cdt(Cdt&&) noexcept = default;
Cdt& Cdt::operator=(Cdt&&) noexcept = default;

std::size_t Cdt::vertex_count() const { return impl_->handles.size(); }

std::expected<Cdt::Vertex, CdtError> Cdt::insert(Point2 p) {
    // The engine's behaviour on a NaN or an infinity is undefined: refuse before it sees one.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected(CdtError::refused);
    Impl& m = *impl_;
    return m.guarded([&]() -> std::expected<Vertex, CdtError> {
        return m.add(Engine::Point(p.x, p.y));
    });
}

std::expected<void, CdtError> Cdt::insert_all(std::span<const Point2> points, std::vector<Vertex>& ids,
                                             bool sort) {
    Impl& m = *impl_;
    ids.assign(points.size(), k_refused);
    return m.guarded([&]() -> std::expected<void, CdtError> {
        std::vector<Engine::Point> pts;
        std::vector<std::size_t> order;
        pts.reserve(points.size());
        order.reserve(points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            pts.emplace_back(points[k].x, points[k].y);
            if (std::isfinite(points[k].x) && std::isfinite(points[k].y)) order.push_back(k);
        }
        using Traits = CGAL::Spatial_sort_traits_adapter_2<Kernel, CGAL::Pointer_property_map<Engine::Point>::type>;
        // The engine's sort does not take an empty range.
        if (sort && order.size() > 1)
            CGAL::spatial_sort(order.begin(), order.end(), Traits(CGAL::make_property_map(pts)),
                               CGAL::Hilbert_sort_middle_policy());
        for (std::size_t k : order) {
            auto v = m.add(pts[k]);
            if (!v) return std::unexpected(v.error());
            ids[k] = *v;
        }
        return {};
    });
}

std::expected<void, CdtError> Cdt::add_constraint(Vertex a, Vertex b) {
    Impl& m = *impl_;
    if (a >= m.handles.size() || b >= m.handles.size()) return std::unexpected(CdtError::failed);
    if (a == b) return {};
    return m.guarded([&]() -> std::expected<void, CdtError> {
        m.engine.insert_constraint(m.handles[a], m.handles[b]);
        return {};
    });
}

bool Cdt::has_edge(Vertex a, Vertex b) const {
    const Impl& m = *impl_;
    if (m.broken || a >= m.handles.size() || b >= m.handles.size()) return false;
    return m.engine.is_edge(m.handles[a], m.handles[b]);
}

std::expected<std::vector<Cdt::Face>, CdtError> Cdt::faces(std::vector<std::array<std::int64_t, 3>>* neighbors,
                                                           std::vector<std::array<Point2, 3>>* corners) const {
    Impl& m = *impl_;
    return m.guarded([&]() -> std::expected<std::vector<Face>, CdtError> {
        std::vector<Face> out;
        if (neighbors) neighbors->clear();
        if (corners) corners->clear();
        if (m.engine.dimension() < 2) return out;
        out.reserve(m.engine.number_of_faces());
        if (corners) corners->reserve(m.engine.number_of_faces());
        for (auto f = m.engine.finite_faces_begin(); f != m.engine.finite_faces_end(); ++f) {
            f->info() = static_cast<std::int64_t>(out.size());
            out.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
            if (corners) {
                std::array<Point2, 3> c;
                for (int k = 0; k < 3; ++k) c[k] = {f->vertex(k)->point().x(), f->vertex(k)->point().y()};
                corners->push_back(c);
            }
        }
        if (!neighbors) return out;
        auto inf = m.engine.infinite_vertex();
        neighbors->reserve(out.size());
        for (auto f = m.engine.finite_faces_begin(); f != m.engine.finite_faces_end(); ++f) {
            std::array<std::int64_t, 3> nb;
            for (int e = 0; e < 3; ++e) {
                // Edge e is opposite corner e + 2.
                auto g = f->neighbor((e + 2) % 3);
                nb[e] = g->has_vertex(inf) ? -1 : g->info();
            }
            neighbors->push_back(nb);
        }
        return out;
    });
}

}  // namespace kelvane::geo
