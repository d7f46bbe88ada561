// The only translation unit that sees the clipping library.
#include "geo/shape/polygon/clipper_adapter.hpp"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::geo::shape::polygon::clipper {
namespace {

namespace cl = ClipperLib;

// Grid paths and the engine's paths have the same layout, but the engine's point type is its own:
// copy once each way.
cl::Paths to_engine(const GridPaths& paths) {
    cl::Paths out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const GridPath& src = paths[i];
        cl::Path& dst = out[i];
        dst.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) dst[k] = cl::IntPoint(src[k].x, src[k].y);
    }
    return out;
}

GridPaths from_engine(const cl::Paths& paths) {
    GridPaths out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const cl::Path& src = paths[i];
        GridPath& dst = out[i];
        dst.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) dst[k] = {src[k].X, src[k].Y};
    }
    return out;
}

// Largest coordinate magnitude of the paths, as a double.
double max_magnitude(const GridPaths& paths) {
    std::int64_t m = 0;
    for (const GridPath& p : paths)
        for (const GridPoint& q : p) {
            // |INT64_MIN| does not fit: clamp before negating.
            const std::int64_t ax = q.x < -k_max_coord ? k_max_coord + 1 : (q.x < 0 ? -q.x : q.x);
            const std::int64_t ay = q.y < -k_max_coord ? k_max_coord + 1 : (q.y < 0 ? -q.y : q.y);
            m = std::max({m, ax, ay});
        }
    return static_cast<double>(m);
}

bool in_range(const GridPaths& paths) { return max_magnitude(paths) <= static_cast<double>(k_max_coord); }

cl::JoinType join_type(JoinStyle j) {
    switch (j) {
        case JoinStyle::Miter: return cl::jtMiter;
        case JoinStyle::Round: return cl::jtRound;
        case JoinStyle::Square: break;
    }
    return cl::jtSquare;
}

cl::EndType end_type(EndKind e) {
    switch (e) {
        case EndKind::Polygon: return cl::etClosedPolygon;
        case EndKind::Butt: return cl::etOpenButt;
        case EndKind::Square: return cl::etOpenSquare;
        case EndKind::Round: break;
    }
    return cl::etOpenRound;
}

}  // namespace

GridPaths execute(ClipOp op, const GridPaths& subject, const GridPaths& clip) {
    if (!in_range(subject) || !in_range(clip)) return {};
    try {
        cl::Clipper c;
        c.AddPaths(to_engine(subject), cl::ptSubject, true);
        c.AddPaths(to_engine(clip), cl::ptClip, true);
        const cl::ClipType ct = op == ClipOp::Intersection ? cl::ctIntersection
                                : op == ClipOp::Union      ? cl::ctUnion
                                                           : cl::ctDifference;
        cl::Paths solution;
        if (!c.Execute(ct, solution, cl::pftNonZero, cl::pftNonZero)) return {};
        return from_engine(solution);
    } catch (...) {
        return {};
    }
}

GridPaths signed_union(const GridPaths& paths, SignedFill fill) {
    if (!in_range(paths)) return {};
    try {
        cl::Clipper c;
        c.AddPaths(to_engine(paths), cl::ptSubject, true);
        const cl::PolyFillType ft = fill == SignedFill::Positive ? cl::pftPositive : cl::pftNegative;
        cl::Paths solution;
        if (!c.Execute(cl::ctUnion, solution, ft, ft)) return {};
        return from_engine(solution);
    } catch (const cl::clipperException&) {
        return {};
    }
}

double arc_tolerance(double delta) {
    const double d = std::fabs(delta);
    double tol = std::log10(2.0 + d) * 0.25;
    // The engine takes pi / acos(1 - tol / d) steps per turn; keep that finite and bounded.
    const double min_tol = d * (1.0 - std::cos(std::numbers::pi / k_max_arc_steps));
    return std::max(tol, min_tol);
}

double arc_steps_per_turn(double delta) {
    const double d = std::fabs(delta);
    double tol = arc_tolerance(delta);
    if (tol > d * 0.25) tol = d * 0.25;
    double steps = std::numbers::pi / std::acos(1.0 - tol / d);
    if (steps > d * std::numbers::pi) steps = d * std::numbers::pi;
    return steps;
}

GridPaths offset(const GridPaths& paths, double delta, JoinStyle join, EndKind end) {
    if (!std::isfinite(delta)) return {};
    // Every output point lies within |delta| · reach of an input vertex: the scaled miter limit for
    // miters, sqrt(2) for squares and arcs.
    const double reach = join == JoinStyle::Miter ? k_scaled_miter_limit : 2.0;
    if (max_magnitude(paths) + std::fabs(delta) * reach > static_cast<double>(k_max_coord)) return {};
    try {
        cl::ClipperOffset co(k_scaled_miter_limit, arc_tolerance(delta));
        co.AddPaths(to_engine(paths), join_type(join), end_type(end));
        cl::Paths solution;
        co.Execute(solution, delta);
        return from_engine(solution);
    } catch (...) {
        return {};
    }
}

}  // namespace kelvane::geo::shape::polygon::clipper
