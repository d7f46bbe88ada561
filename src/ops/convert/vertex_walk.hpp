#pragma once
// The walk behind the vertex arrays: every vector move of an Ops as a straight segment, sorted into
// travel moves, cuts at zero power and powered cuts.  Ops::to_vertex_arrays stores the segments; the view
// renderer takes them as they come, without the arrays.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "image/scan.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::convert::vertex_walk {

// The grey level of power p: k/255 with k = trunc(clamp(p × 255, 0, 255)); only used when p > 0.
inline float grey_level(double p) {
    const double k = std::trunc(std::clamp(p * 255.0, 0.0, 255.0));
    return static_cast<float>(k) / 255.0f;
}

// start + ⅔ (control − start): a quadratic's control raised to a cubic's.
inline Point3 two_thirds_toward(Point3 from, Point3 control) {
    constexpr double t = 2.0 / 3.0;
    return {from.x + t * (control.x - from.x), from.y + t * (control.y - from.y), from.z + t * (control.z - from.z)};
}

// Walks the commands in order and hands each segment to the sink:
//   sink.travel(a, b)           a MoveTo after the first moving command, from the current point;
//   sink.zero(a, b)             a cut while no power is in force (a NaN power counts as none);
//   sink.zero_floats(floats)    the unpowered runs of a scan line, 6 floats (two x, y, z) per run;
//   sink.powered(a, b, level)   a cut at power p > 0, with its grey level;
//   sink.scan(scan)             every scan line, before its runs, where the sink has it.
// Arcs are cut as the lineariser cuts them (the sampled points, then the end point exactly), Béziers and
// quadratics (as their equivalent cubic) by the Bézier lineariser.
// Where the walk stands before a command: the power in force, the current point and whether one was set.
struct WalkState {
    bool powered = false;
    float level = 0.0f;
    Point3 cur{0.0, 0.0, 0.0};
    bool no_point = true;
};

// The state the walk reaches over commands whose last SetPower and last moving command are these.
inline WalkState state_before(const Ops& ops, std::optional<std::size_t> last_power, std::optional<std::size_t> last_move) {
    WalkState s;
    if (last_power) {
        const double p = std::get<StateCommand>(ops[*last_power].category).value.f64;
        s.powered = p > 0.0;
        s.level = s.powered ? grey_level(p) : 0.0f;
    }
    if (last_move) {
        s.cur = ops[*last_move].end;
        s.no_point = false;
    }
    return s;
}

// walk over the commands [begin, end) from `state`, left where the walk stands after them.
template <class Sink>
void walk_range(const Ops& ops, std::size_t begin, std::size_t end_index, WalkState& state, Sink& sink) {
    bool& powered = state.powered;
    float& level = state.level;
    auto cut = [&](Point3 a, Point3 b) {
        if (powered)
            sink.powered(a, b, level);
        else
            sink.zero(a, b);
    };
    auto cut_bezier = [&](Point3 start, Point3 c1, Point3 c2, Point3 end) {
        thread_local std::vector<Point3> points;
        geo::shape::bezier::linearize_bezier_segment(start, c1, c2, end, std::nullopt, points);
        for (std::size_t k = 1; k < points.size(); ++k) cut(points[k - 1], points[k]);
    };
    Point3& cur = state.cur;
    bool& no_point = state.no_point;
    for (const OpNode& n : ops.commands().subspan(begin, end_index - begin)) {
        const Point3 end = n.end;
        switch (n.tag()) {
            case OpTag::State: {
                const auto& c = std::get<StateCommand>(n.category);
                if (c.kind == StateKind::SetPower) {
                    const double p = c.value.f64;
                    powered = p > 0.0;
                    level = powered ? grey_level(p) : 0.0f;
                }
                continue;
            }
            case OpTag::Marker:
                continue;
            case OpTag::MoveTo:
                if (!no_point) sink.travel(cur, end);
                break;
            case OpTag::LineTo:
                cut(cur, end);
                break;
            case OpTag::ArcTo: {
                const ArcData arc = *std::get<ArcTo>(n.category).data;
                const Point3 normal{0.0, 0.0, arc.clockwise ? -1.0 : 1.0};
                const geo::shape::arc::ArcSampler sampler(cur, end, {arc.i, arc.j, 0.0}, normal,
                                                          transform::k_linearize_arc_resolution);
                Point3 from = cur;
                if (!sampler.single())
                    for (std::uint64_t k = 1; k < sampler.count(); ++k) {
                        const Point3 to = sampler.point(k);
                        cut(from, to);
                        from = to;
                    }
                cut(from, end);
                break;
            }
            case OpTag::BezierTo: {
                const BezierData b = *std::get<BezierTo>(n.category).data;
                cut_bezier(cur, b.control1, b.control2, end);
                break;
            }
            case OpTag::QuadraticBezierTo: {
                const Point3 c = std::get<QuadraticBezierTo>(n.category).control;
                cut_bezier(cur, two_thirds_toward(cur, c), two_thirds_toward(end, c), end);
                break;
            }
            case OpTag::ScanTo: {
                const auto& scan = std::get<ScanTo>(n.category);
                if constexpr (requires { sink.scan(scan); }) sink.scan(scan);
                const std::vector<float> runs = image::scan::extract_zero_power_segments(
                    cur, end, std::span<const std::uint8_t>(scan.power_values.data(), scan.power_values.size()));
                sink.zero_floats(std::span<const float>(runs));
                break;
            }
        }
        cur = end;
        no_point = false;
    }
}

template <class Sink>
void walk(const Ops& ops, Sink& sink) {
    WalkState state;
    walk_range(ops, 0, ops.size(), state, sink);
}

}  // namespace kelvane::ops::convert::vertex_walk
