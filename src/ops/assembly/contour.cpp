#include "ops/assembly/contour.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "geo/algo/curves/fitting.hpp"
#include "geo/algo/curves/linearize.hpp"
#include "geo/algo/curves/overcut.hpp"
#include "geo/algo/offset.hpp"
#include "geo/algo/topology.hpp"
#include "ops/convert/geometry.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kelvane::ops::assembly {

namespace topo = geo::algo::topology;
using geo::Geometry;

namespace {

// The closed-contour rule's distance: the hierarchy places every contour this assembler calls closed.
constexpr double k_closure = 1e-6;

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The contours in order as one geometry; its last move target is that of the last contour.
Geometry join(const std::vector<Geometry>& contours) {
    Geometry g;
    std::size_t total = 0;
    for (const Geometry& c : contours) total += c.commands.size();
    g.commands.reserve(total);
    for (const Geometry& c : contours) {
        g.extend(c);
        g.last_move_to = c.last_move_to;
    }
    return g;
}

// split_into_contours of the contours joined in order, without the join.  Each holds no move but its
// first command, so it stays a contour of its own, unless it does not start with a move and follows
// another, which it then continues.  Empty ones add nothing.
std::vector<Geometry> as_split(std::vector<Geometry> contours) {
    std::vector<Geometry> out;
    out.reserve(contours.size());
    for (Geometry& c : contours) {
        if (c.commands.empty()) continue;
        if (!out.empty() && !c.commands.front().is_move()) {
            out.back().commands.insert(out.back().commands.end(), c.commands.begin(), c.commands.end());
            continue;
        }
        c.last_move_to = c.commands.front().end;
        c.uniform_scalable = true;
        out.push_back(std::move(c));
    }
    return out;
}

void sort_closed_open(std::vector<Geometry> contours, std::vector<Geometry>& closed, std::vector<Geometry>& open) {
    for (Geometry& c : contours) (topo::is_closed_contour(c) ? closed : open).push_back(std::move(c));
}

// Polygons of one contour, copied: the footprint and the outlines may share them.
void append_polygons(const std::vector<Polygon>& polygons, PolygonGroup& out) {
    out.insert(out.end(), polygons.begin(), polygons.end());
}

// body(k) for k in [0, n) over the pool; each call touches only its own contour's entries.
template <class Body>
void for_each_contour(std::size_t n, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) body(k);
    });
}

}  // namespace

double compute_total_offset(std::string_view cut_side, double offset_mm) {
    if (equals_ascii_lower(cut_side, "outside")) return offset_mm;
    if (equals_ascii_lower(cut_side, "inside")) return -offset_mm;
    return 0.0;
}

Ops refit_commands(const Geometry& g, double arc_tolerance, bool allow_arcs, bool supports_curves) {
    if (!(arc_tolerance > 0)) return Ops::from_geometry(g);
    Geometry converted;
    converted.last_move_to = g.last_move_to;
    converted.uniform_scalable = g.uniform_scalable;
    if (allow_arcs || supports_curves)
        converted.commands = geo::algo::curves::fit_curves(g.commands, arc_tolerance, supports_curves, allow_arcs);
    else
        converted.commands = geo::algo::curves::linearize_geometry(g.commands, arc_tolerance);
    return Ops::from_geometry(converted);
}

Result<ContourOutput> assemble_contour(const FaceState& face, const ContourSpec& spec, bool with_effects) {
    ContourOutput out;
    const double t = compute_total_offset(spec.cut_side, spec.offset_mm);
    if (!face.geometry) return out;
    const double tolerance = spec.arc_tolerance > 0 ? spec.arc_tolerance : 0.01;
    const bool overcut = spec.overcut > 0;

    std::vector<Geometry> closed, open;
    sort_closed_open(topo::split_into_contours(*face.geometry), closed, open);
    // The normalised contours each start with their one move, so they are grown as they are.  An offset
    // that leaves nothing leaves them unchanged.
    // The grow's hierarchy is of the same rings, turned where the winding was wrong: it reuses the tests
    // of the rings that were not.
    topo::NormalizedContours kept = topo::normalize_winding_orders_kept(closed, k_closure);
    std::vector<Geometry> normalized = std::move(kept.contours);
    std::vector<Geometry> grown;
    if (std::abs(t) > 1e-6) grown = geo::algo::offset::grow_contours(normalized, t, kept.memo, kept.source, k_closure);
    const bool offset = !grown.empty();

    // The contours cut, in order; the footprint of each closed one is taken before its overcut.
    std::vector<Geometry> cut;
    std::vector<std::vector<Polygon>> cut_polygons;
    if (spec.remove_inner) {
        Geometry closed_geometry = join(offset ? grown : normalized);
        if (offset) closed_geometry.last_move_to = {};  // as grow_geometry leaves it
        Geometry geometry = closed_geometry;
        for (const Geometry& c : open) {
            geometry.extend(c);
            geometry.last_move_to = c.last_move_to;
        }
        if (with_effects)
            for (const Geometry& c : topo::split_into_contours(closed_geometry))
                if (topo::is_closed_contour(c)) append_polygons(c.to_polygons(tolerance), out.footprint);
        const Geometry kept = topo::remove_inner_edges(geometry, k_closure);
        cut = topo::split_into_contours(kept);
        if (overcut) for_each_contour(cut.size(), [&](std::size_t k) { cut[k] = geo::algo::curves::apply_overcut(cut[k], spec.overcut); });
    } else {
        // The closed contours, then the open ones, as splitting them joined would give them.
        std::vector<Geometry> contours = offset ? std::move(grown) : std::move(normalized);
        for (Geometry& c : open) contours.push_back(std::move(c));
        contours = as_split(std::move(contours));
        if (contours.empty()) return out;
        std::vector<Geometry> closed_cut, open_cut;
        sort_closed_open(std::move(contours), closed_cut, open_cut);
        const auto [inner, outer] = topo::split_inner_and_outer_contours(closed_cut, k_closure);
        const bool inner_first = equals_ascii_lower(spec.cut_order, "inside_outside");
        std::vector<std::size_t> order;
        order.reserve(inner.size() + outer.size());
        for (const auto* group : inner_first ? std::array{&inner, &outer} : std::array{&outer, &inner})
            order.insert(order.end(), group->begin(), group->end());
        // Each contour appears in one group only, so it can be moved into its place.
        cut.resize(order.size());
        std::vector<std::vector<Polygon>> footprints(with_effects ? order.size() : 0);
        for_each_contour(order.size(), [&](std::size_t k) {
            Geometry& c = closed_cut[order[k]];
            if (with_effects) footprints[k] = c.to_polygons(tolerance);
            cut[k] = overcut ? geo::algo::curves::apply_overcut(c, spec.overcut) : std::move(c);
        });
        for (std::vector<Polygon>& f : footprints) append_polygons(f, out.footprint);
        // A contour that is not overcut is cut as it was measured: its outline is its footprint.
        if (with_effects && !overcut) cut_polygons = std::move(footprints);
        for (Geometry& c : open_cut) cut.push_back(std::move(c));
    }
    if (with_effects) {
        const std::size_t known = cut_polygons.size();
        cut_polygons.resize(cut.size());
        std::vector<char> joins(cut.size());
        for_each_contour(cut.size(), [&](std::size_t k) {
            joins[k] = topo::is_closed_contour(cut[k]);
            if (k >= known) cut_polygons[k] = cut[k].to_polygons(tolerance);
        });
        for (std::size_t k = 0; k < cut.size(); ++k) {
            append_polygons(cut_polygons[k], out.outlines);
            out.closed.resize(out.outlines.size(), joins[k] != 0);
        }
    }
    // Drawn as they are, the contours go into the Ops without being joined first.
    Ops commands = spec.arc_tolerance > 0 ? refit_commands(join(cut), spec.arc_tolerance, spec.allow_arcs, spec.supports_curves)
                                          : convert::ops_from_contours(cut);
    out.ops = wrap_vector_outline(std::move(commands), "contour");
    return out;
}

AssembleResult assemble_spec(const ContourSpec& spec, AssembleCtx& ctx) {
    if (auto started = begin_assembly(ContourSpec::k_name, ctx.callbacks); !started)
        return std::unexpected(started.error());
    Result<ContourOutput> built = assemble_contour(ctx.face, spec, true);
    if (!built) return std::unexpected(built.error().message());
    if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    ctx.tracelet.extend(built->ops);
    if (!built->footprint.empty())
        ctx.material_effects.emplace_back(material::VectorEffect{std::move(built->footprint), std::nullopt, std::nullopt});
    if (!built->outlines.empty()) {
        const double p = ctx.state.power;
        const double power = p > 0 ? std::min(p, 1.0) : 0.0;
        if (auto map = material::outline_fluence_map(built->outlines, built->closed, 1, ctx.burn_params, 20.0, power))
            ctx.material_effects.emplace_back(material::to_raster_effect(std::move(*map)));
    }
    end_assembly(ContourSpec::k_name, ctx.callbacks);
    return Poses{};
}

}  // namespace kelvane::ops::assembly
