// Ops::to_vertex_arrays and the vertex-array encoder.
#include "ops/convert/vertex_arrays.hpp"

#include <span>

#include "ops/convert/vertex_walk.hpp"

namespace kelvane::ops::convert {
namespace {

// Narrows each coordinate from double to float and appends exactly three, which keeps the vertex
// stride.
void push_point(std::vector<float>& v, Point3 p) {
    v.push_back(static_cast<float>(p.x));
    v.push_back(static_cast<float>(p.y));
    v.push_back(static_cast<float>(p.z));
}

// Segments share no vertices: a path a–b–c stores b twice, 12 floats in all.
void push_segment(std::vector<float>& v, Point3 a, Point3 b) {
    push_point(v, a);
    push_point(v, b);
}

// Stores the walk's segments in the four sequences.
struct ArraySink {
    VertexArrays& out;
    void travel(Point3 a, Point3 b) { push_segment(out.travel_verts, a, b); }
    void zero(Point3 a, Point3 b) { push_segment(out.zero_power_verts, a, b); }
    // The runs already come as 6 floats each, so they are appended unchanged.
    void zero_floats(std::span<const float> f) { out.zero_power_verts.insert(out.zero_power_verts.end(), f.begin(), f.end()); }
    void powered(Point3 a, Point3 b, float level) {
        push_segment(out.powered_verts, a, b);
        // One colour per end, added together with the vertices; leaving either out would shift the
        // colours of all later segments.
        for (int v = 0; v < 2; ++v) out.powered_attrib.insert(out.powered_attrib.end(), {level, level, level, 1.0f});
    }
};

}  // namespace

Result<VertexArrays> VertexSpec::encode(const Ops& ops,
                                        const callbacks::Callbacks& callbacks) const {
    // Cancellation is polled only here; once started, the walk runs to its end.
    if (callbacks.is_cancelled()) return fail(KelvaneError::runtime_error("cancelled"));
    callbacks.report_progress(0.0, "vertex: encode");
    VertexArrays out = ops.to_vertex_arrays();
    callbacks.report_progress(1.0, "vertex: done");
    return out;
}

}  // namespace kelvane::ops::convert

namespace kelvane::ops::container {

// The walk starts with no power and no current point, so MoveTo A, LineTo B alone gives 6 floats
// in zero_power_verts and no travel.
convert::VertexArrays Ops::to_vertex_arrays() const {
    convert::VertexArrays out;
    convert::ArraySink sink{out};
    convert::vertex_walk::walk(*this, sink);
    return out;
}

}  // namespace kelvane::ops::container
