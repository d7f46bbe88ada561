// Ops::to_vertex_arrays and the vertex-array encoder.
#include "ops/convert/vertex_arrays.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "image/scan.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::convert {
namespace {

// The grey level of power p: k/255 with k = trunc(clamp(p × 255, 0, 255)); only used when p > 0.
float grey_level(double p) {
    const double k = std::trunc(std::clamp(p * 255.0, 0.0, 255.0));
    return static_cast<float>(k) / 255.0f;
}

void push_point(std::vector<float>& v, Point3 p) {
    v.push_back(static_cast<float>(p.x));
    v.push_back(static_cast<float>(p.y));
    v.push_back(static_cast<float>(p.z));
}

void push_segment(std::vector<float>& v, Point3 a, Point3 b) {
    push_point(v, a);
    push_point(v, b);
}

// Sorts the cut segments by the power in force.
struct CutSink {
    VertexArrays& out;
    bool powered = false;
    float level = 0.0f;

    void set_power(double p) {
        powered = p > 0.0;  // a NaN power counts as no power
        level = powered ? grey_level(p) : 0.0f;
    }
    void cut(Point3 a, Point3 b) {
        if (!powered) {
            push_segment(out.zero_power_verts, a, b);
            return;
        }
        push_segment(out.powered_verts, a, b);
        for (int v = 0; v < 2; ++v) out.powered_attrib.insert(out.powered_attrib.end(), {level, level, level, 1.0f});
    }
};

// start + ⅔ (control − start): a quadratic's control raised to a cubic's.
Point3 two_thirds_toward(Point3 from, Point3 control) {
    constexpr double t = 2.0 / 3.0;
    return {from.x + t * (control.x - from.x), from.y + t * (control.y - from.y), from.z + t * (control.z - from.z)};
}

void cut_bezier(CutSink& sink, Point3 start, Point3 c1, Point3 c2, Point3 end) {
    thread_local std::vector<Point3> points;
    geo::shape::bezier::linearize_bezier_segment(start, c1, c2, end, std::nullopt, points);
    for (std::size_t k = 1; k < points.size(); ++k) sink.cut(points[k - 1], points[k]);
}

}  // namespace

std::expected<VertexArrays, std::string> VertexSpec::encode(const Ops& ops,
                                                            const callbacks::Callbacks& callbacks) const {
    if (callbacks.is_cancelled()) return std::unexpected(std::string("cancelled"));
    callbacks.report_progress(0.0, "vertex: encode");
    VertexArrays out = ops.to_vertex_arrays();
    callbacks.report_progress(1.0, "vertex: done");
    return out;
}

}  // namespace kelvane::ops::convert

namespace kelvane::ops::container {

convert::VertexArrays Ops::to_vertex_arrays() const {
    convert::VertexArrays out;
    convert::CutSink sink{out};
    Point3 cur{0.0, 0.0, 0.0};
    bool no_point = true;
    for (const OpNode& n : commands()) {
        const Point3 end = n.end;
        switch (n.tag()) {
            case OpTag::State: {
                const auto& c = std::get<StateCommand>(n.category);
                if (c.kind == StateKind::SetPower) sink.set_power(c.value.f64);
                continue;
            }
            case OpTag::Marker:
                continue;
            case OpTag::MoveTo:
                if (!no_point) convert::push_segment(out.travel_verts, cur, end);
                break;
            case OpTag::LineTo:
                sink.cut(cur, end);
                break;
            case OpTag::ArcTo: {
                // As the lineariser cuts it: the sampled points, then the end point exactly.
                const ArcData arc = *std::get<ArcTo>(n.category).data;
                const Point3 normal{0.0, 0.0, arc.clockwise ? -1.0 : 1.0};
                const geo::shape::arc::ArcSampler sampler(cur, end, {arc.i, arc.j, 0.0}, normal,
                                                          transform::k_linearize_arc_resolution);
                Point3 from = cur;
                if (!sampler.single())
                    for (std::uint64_t k = 1; k < sampler.count(); ++k) {
                        const Point3 to = sampler.point(k);
                        sink.cut(from, to);
                        from = to;
                    }
                sink.cut(from, end);
                break;
            }
            case OpTag::BezierTo: {
                const BezierData b = *std::get<BezierTo>(n.category).data;
                convert::cut_bezier(sink, cur, b.control1, b.control2, end);
                break;
            }
            case OpTag::QuadraticBezierTo: {
                const Point3 c = std::get<QuadraticBezierTo>(n.category).control;
                convert::cut_bezier(sink, cur, convert::two_thirds_toward(cur, c), convert::two_thirds_toward(end, c),
                                    end);
                break;
            }
            case OpTag::ScanTo: {
                const auto& scan = std::get<ScanTo>(n.category);
                const std::vector<float> runs = image::scan::extract_zero_power_segments(
                    cur, end, std::span<const std::uint8_t>(scan.power_values.data(), scan.power_values.size()));
                out.zero_power_verts.insert(out.zero_power_verts.end(), runs.begin(), runs.end());
                break;
            }
        }
        cur = end;
        no_point = false;
    }
    return out;
}

}  // namespace kelvane::ops::container
