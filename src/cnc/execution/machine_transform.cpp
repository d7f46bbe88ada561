#include "cnc/execution/machine_transform.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/callbacks.hpp"
#include "cnc/execution/estimate.hpp"
#include "ops/axis.hpp"
#include "lib/numbers.hpp"

namespace kelvane::cnc::execution {
namespace {

using ops::OpNode;
using pipeline::PipelineError;
using Err = std::unexpected<PipelineError>;


Err non_finite(std::string_view field) {
    return Err(PipelineError::other("machine transform: non-finite value in " + std::string(field)));
}

bool finite3(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

ops::Axis axis_of(const std::string& letter) { return ops::Axis::from_name(letter).value_or(ops::Axis::A); }

template <class T>
using ByLayer = std::unordered_map<std::string_view, const T*>;

// A stretch of commands inside one layer that has an entry: [first, last) and the entry.
template <class T>
struct LayerRun {
    std::size_t first, last;
    const T* entry;
};

// The stretches between layer markers that lie inside a layer with an entry in `by_layer` (a LayerStart
// opens its uid, a LayerEnd closes it), in order.
template <class T>
std::vector<LayerRun<T>> layer_runs(std::span<const OpNode> nodes, const ByLayer<T>& by_layer) {
    std::vector<LayerRun<T>> runs;
    const T* current = nullptr;
    std::size_t from = 0;
    auto close = [&](std::size_t at) {
        if (current && at > from) runs.push_back({from, at, current});
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto* m = std::get_if<ops::Marker>(&nodes[i].category);
        if (!m || (m->kind != ops::MarkerKind::LayerStart && m->kind != ops::MarkerKind::LayerEnd)) continue;
        close(i);
        current = nullptr;
        if (m->kind == ops::MarkerKind::LayerStart) {
            auto it = by_layer.find(m->text.view());
            if (it != by_layer.end()) current = it->second;
        }
        from = i + 1;
    }
    close(nodes.size());
    return runs;
}

// Commands per task when the stretches are mapped on the thread pool.
constexpr std::size_t k_map_chunk = std::size_t{1} << 14;

// visit(node, entry) for each motion command of the stretches, which may return the name of a field
// that made a value non-finite; the failure of the first such command in order, if any.  Commands are
// independent of each other, so long stretches are split over the thread pool; after a failure the
// commands are left part-mapped.
template <class T, class Visit>
std::optional<std::string_view> map_runs(std::span<OpNode> nodes, const std::vector<LayerRun<T>>& runs, Visit&& visit) {
    struct Chunk {
        std::size_t first, last;
        const T* entry;
    };
    std::vector<Chunk> chunks;
    for (const LayerRun<T>& r : runs)
        for (std::size_t at = r.first; at < r.last; at += k_map_chunk)
            chunks.push_back({at, std::min(at + k_map_chunk, r.last), r.entry});
    // Per chunk: the index of its first failing command (nodes.size() for none) and the field.
    std::vector<std::pair<std::size_t, std::string_view>> failed(chunks.size(), {nodes.size(), {}});
    auto run = [&](std::size_t c) {
        const Chunk& k = chunks[c];
        for (std::size_t i = k.first; i < k.last; ++i) {
            OpNode& n = nodes[i];
            if (!n.is_moving()) continue;
            if (std::optional<std::string_view> field = visit(n, *k.entry)) {
                failed[c] = {i, *field};
                return;
            }
        }
    };
    if (chunks.size() <= 2) {
        for (std::size_t c = 0; c < chunks.size() && failed[c].first == nodes.size(); ++c) run(c);
    } else {
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, chunks.size(), run); });
    }
    for (const auto& [index, field] : failed)
        if (index < nodes.size()) return field;
    return std::nullopt;
}

// The extra axes without `axis`, then (axis, value) when given.
ops::ExtraAxes replace_axis(const ops::ExtraAxes& extra, ops::Axis axis, std::optional<double> value) {
    if (extra.empty()) {
        if (!value) return {};
        const ops::AxisValue only{axis, *value};
        return ops::make_extra_axes(std::span(&only, 1));
    }
    std::vector<ops::AxisValue> kept;
    kept.reserve(extra.size() + 1);
    for (const ops::AxisValue& a : extra)
        if (a.axis != axis) kept.push_back(a);
    if (value) kept.push_back({axis, *value});
    if (kept.empty()) return {};
    return ops::make_extra_axes(kept);
}

double degrees_of(double y, const RotaryMappingSpec& m) {
    double a = m.diameter > 0 ? y / (k_pi * m.diameter) * 360.0 * m.gear_ratio : 0.0;
    return m.reverse ? -a : a;
}

std::string_view angle_field(const RotaryMappingSpec& m) {
    return std::isfinite(m.gear_ratio) ? "diameter" : "gear_ratio";
}

// A layer's mapping with its rotary axis read once.
struct Mapping {
    const RotaryMappingSpec* spec;
    ops::Axis axis;
};

// The mappings by layer uid (a later one for the same layer wins); `store` holds them.
ByLayer<Mapping> mappings_by_layer(const std::vector<RotaryMappingSpec>& specs, bool replaced_only,
                                   std::vector<Mapping>& store) {
    store.clear();
    store.reserve(specs.size());
    ByLayer<Mapping> out;
    for (const RotaryMappingSpec& m : specs) {
        if (replaced_only && !m.replaced_axis) continue;
        store.push_back({&m, axis_of(m.rotary_axis)});
        out[m.layer_uid] = &store.back();
    }
    return out;
}

// The rotary mapping of one motion command, or the field that made a value non-finite.
std::optional<std::string_view> map_rotary_node(OpNode& n, const Mapping& mapping) {
    const RotaryMappingSpec& m = *mapping.spec;
    const double a = degrees_of(n.end.y, m);
    const double y = n.end.x * m.cylinder_dir[1] + m.axis_position_3d[1];
    if (!std::isfinite(a)) return angle_field(m);
    if (!std::isfinite(y)) return std::isfinite(m.cylinder_dir[1]) ? "axis_position_3d" : "cylinder_dir";
    n.set_extra_axes(replace_axis(n.extra_axes, mapping.axis, a));
    n.end.y = y;
    if (m.replaced_axis && m.replaced_axis->size() == 1) {
        const char c = (*m.replaced_axis)[0];
        if (c == 'X') n.end.x = 0;
        else if (c == 'Y') n.end.y = 0;
        else if (c == 'Z') n.end.z = 0;
    }
    bool curve_ok = true;
    auto curve = [&](double& v) {
        v = degrees_of(v, m);
        curve_ok = curve_ok && std::isfinite(v);
    };
    if (auto* arc = std::get_if<ops::ArcTo>(&n.category)) curve(arc->data->j);
    else if (auto* bz = std::get_if<ops::BezierTo>(&n.category)) {
        curve(bz->data->control1.y);
        curve(bz->data->control2.y);
    } else if (auto* q = std::get_if<ops::QuadraticBezierTo>(&n.category)) curve(q->control.y);
    if (!curve_ok) return angle_field(m);
    return std::nullopt;
}

// A matrix Ops::transform applies command for command, in place: one that keeps circles circles (equal
// XY column lengths, perpendicular columns).  Others turn arcs into lines.
bool keeps_arcs(const geo::Matrix4& m) {
    const double sx = std::hypot(m.x[0], m.x[1]), sy = std::hypot(m.y[0], m.y[1]);
    return std::fabs(sx - sy) <= 1e-9 && std::fabs(m.x[0] * m.y[0] + m.x[1] * m.y[1]) <= 1e-9 * sx * sy;
}

// One motion command through `m` as Ops::transform moves it in place: the end, an arc's centre offset
// (a vector; the direction flips under a mirror) and the Bézier controls.
void move_node(OpNode& n, const geo::Matrix4& m, bool mirrored) {
    n.end = m.apply(n.end);
    if (auto* arc = std::get_if<ops::ArcTo>(&n.category)) {
        ops::ArcData& d = *arc->data;
        const double i = d.i, j = d.j;
        d.i = m.x[0] * i + m.y[0] * j;
        d.j = m.x[1] * i + m.y[1] * j;
        if (mirrored) d.clockwise = !d.clockwise;
    } else if (auto* b = std::get_if<ops::BezierTo>(&n.category)) {
        b->data->control1 = m.apply(b->data->control1);
        b->data->control2 = m.apply(b->data->control2);
    } else if (auto* q = std::get_if<ops::QuadraticBezierTo>(&n.category)) {
        q->control = m.apply(q->control);
    }
}

bool mirrors(const geo::Matrix4& m) { return m.x[0] * m.y[1] < m.y[0] * m.x[1]; }

// The rotary mapping, then `first` and `second` (each when given), over every motion command in one
// pass, with what each step alone would give: the commands are independent, so long lists are split over
// the thread pool.  The first mapping failure in command order, if any.
std::optional<std::string_view> map_and_move(std::span<OpNode> nodes, const ByLayer<Mapping>& maps,
                                             const geo::Matrix4* first, const geo::Matrix4* second) {
    const auto runs = layer_runs<Mapping>(nodes, maps);
    const bool first_mirrors = first && mirrors(*first), second_mirrors = second && mirrors(*second);
    // Per chunk: the index of its first failing command (nodes.size() for none) and the field.
    const std::size_t chunks = (nodes.size() + k_map_chunk - 1) / k_map_chunk;
    std::vector<std::pair<std::size_t, std::string_view>> failed(chunks, {nodes.size(), {}});
    auto run = [&](std::size_t c) {
        const std::size_t begin = c * k_map_chunk, end = std::min(begin + k_map_chunk, nodes.size());
        // The first stretch that does not end before this chunk.
        auto r = std::lower_bound(runs.begin(), runs.end(), begin,
                                  [](const LayerRun<Mapping>& run, std::size_t at) { return run.last <= at; });
        for (std::size_t i = begin; i < end; ++i) {
            OpNode& n = nodes[i];
            if (!n.is_moving()) continue;
            while (r != runs.end() && r->last <= i) ++r;
            if (r != runs.end() && r->first <= i) {
                if (std::optional<std::string_view> field = map_rotary_node(n, *r->entry)) {
                    failed[c] = {i, *field};
                    return;
                }
            }
            if (first) move_node(n, *first, first_mirrors);
            if (second) move_node(n, *second, second_mirrors);
        }
    };
    if (chunks <= 2) {
        for (std::size_t c = 0; c < chunks && failed[c].first == nodes.size(); ++c) run(c);
    } else {
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, chunks, run); });
    }
    for (const auto& [index, field] : failed)
        if (index < nodes.size()) return field;
    return std::nullopt;
}

// The rotary degrees v as a linear distance.
double linear_of(double v, const RotaryMappingSpec& m) {
    if (m.mm_per_rotation > 0) {
        v = v * m.mm_per_rotation / 360.0;
        if (m.reverse) v = -v;
    }
    return v;
}

// Control-point y moved to the replaced axis: "X" into x, "Z" into z, "Y" stays; anything else drops it.
void move_control(ops::Point3& p, double v, char replaced) {
    p.y = 0;
    if (replaced == 'X') p.x = v;
    else if (replaced == 'Z') p.z = v;
    else if (replaced == 'Y') p.y = v;
}

std::expected<void, PipelineError> replace_axes(std::span<OpNode> nodes, const ByLayer<Mapping>& maps) {
    const auto runs = layer_runs<Mapping>(nodes, maps);
    const auto failed = map_runs(nodes, runs, [](OpNode& n, const Mapping& mapping) -> std::optional<std::string_view> {
        const RotaryMappingSpec& m = *mapping.spec;
        const ops::Axis axis = mapping.axis;
        const ops::AxisValue* found = nullptr;
        for (const ops::AxisValue& a : n.extra_axes)
            if (a.axis == axis) {
                found = &a;
                break;
            }
        if (!found) return std::nullopt;
        const double v = linear_of(found->value, m);
        const char replaced = m.replaced_axis->empty() ? '\0' : (*m.replaced_axis)[0];
        const std::string_view which = *m.replaced_axis;
        if (which == "X") n.end.x = v;
        else if (which == "Z") n.end.z = v;
        else n.end.y = v;
        n.set_extra_axes(replace_axis(n.extra_axes, axis, std::nullopt));
        const char target = which.size() == 1 ? replaced : '\0';
        if (auto* arc = std::get_if<ops::ArcTo>(&n.category)) arc->data->j = linear_of(arc->data->j, m);
        else if (auto* bz = std::get_if<ops::BezierTo>(&n.category)) {
            move_control(bz->data->control1, linear_of(bz->data->control1.y, m), target);
            move_control(bz->data->control2, linear_of(bz->data->control2.y, m), target);
        } else if (auto* q = std::get_if<ops::QuadraticBezierTo>(&n.category)) {
            move_control(q->control, linear_of(q->control.y, m), target);
        }
        if (!std::isfinite(n.end.x) || !std::isfinite(n.end.y) || !std::isfinite(n.end.z)) return "mm_per_rotation";
        return std::nullopt;
    });
    if (failed) return non_finite(*failed);
    return {};
}

bool has_moving(const ops::Ops& ops) {
    for (const OpNode& n : ops.commands())
        if (n.is_moving()) return true;
    return false;
}

}  // namespace

std::expected<void, PipelineError> MachineTransformCompute::transform(ops::Ops& ops, pipeline::Callbacks& callbacks) {
    if (f_.linearize_curves) ops.linearize_curves();

    std::vector<Mapping> store;
    MatrixRows m = f_.world_to_machine;
    if (f_.reverse_z)
        for (double& v : m[2]) v = -v;
    const geo::Matrix4 to_machine = matrix_of_rows(m);
    const bool move = !is_identity(m);
    const Vector3& d = f_.default_wcs_offset;
    const bool shift = f_.layer_wcs_offsets.empty() && (d[0] != 0 || d[1] != 0 || d[2] != 0);
    const geo::Matrix4 by_offset = matrix_of_rows({{{1, 0, 0, -d[0]}, {0, 1, 0, -d[1]}, {0, 0, 1, -d[2]}, {0, 0, 0, 1}}});

    // The mapping, the matrix and a plain offset in one pass when the matrix moves each command in place
    // (as Ops::transform then does); otherwise step by step.
    const bool one_pass = !move || keeps_arcs(to_machine);
    if (!f_.rotary_mappings.empty() || (one_pass && (move || shift))) {
        const ByLayer<Mapping> maps = mappings_by_layer(f_.rotary_mappings, false, store);
        const bool fused_move = one_pass && move, fused_shift = one_pass && shift;
        if (auto failed = map_and_move(ops.edit_commands(), maps, fused_move ? &to_machine : nullptr,
                                       fused_shift ? &by_offset : nullptr))
            return non_finite(*failed);
        ops::Point3 last = ops.last_move_to();
        if (fused_move) last = to_machine.apply(last);
        if (fused_shift) last = by_offset.apply(last);
        ops.set_last_move_to(last);
        ops.invalidate_time_cache();
    }

    if (move) {
        for (const auto& row : m)
            for (double v : row)
                if (!std::isfinite(v) && has_moving(ops)) return non_finite("world_to_machine");
        if (!one_pass) ops.transform(to_machine);
    }

    if (!f_.layer_wcs_offsets.empty()) {
        if (!finite3(f_.default_wcs_offset) && has_moving(ops)) return non_finite("default_wcs_offset");
        std::vector<std::pair<std::string, ops::Point3>> offsets;
        offsets.reserve(f_.layer_wcs_offsets.size());
        for (const auto& [uid, o] : f_.layer_wcs_offsets) {
            if (!finite3(o) && has_moving(ops)) return non_finite("layer_wcs_offsets");
            offsets.emplace_back(uid, ops::Point3{o[0], o[1], o[2]});
        }
        ops.translate_layers({d[0], d[1], d[2]}, offsets);
    } else if (shift) {
        if (!finite3(d) && has_moving(ops)) return non_finite("default_wcs_offset");
        if (!one_pass) ops.transform(by_offset);
    }

    {
        const ByLayer<Mapping> replaced = mappings_by_layer(f_.rotary_mappings, true, store);
        if (!replaced.empty()) {
            if (auto r = replace_axes(ops.edit_commands(), replaced); !r) return r;
            ops.invalidate_time_cache();
        }
    }

    if ((f_.default_transformers.empty() && f_.layer_transformers.empty()) || ops.empty()) return {};
    using List = std::vector<ops::transform::TransformerPtr>;
    std::unordered_map<std::string_view, List*> by_layer;
    for (auto& [uid, list] : f_.layer_transformers) by_layer[uid] = &list;
    // Runs of consecutive commands with the same list: [start, end) and the list.
    struct Run {
        std::size_t start, end;
        List* list;
    };
    std::vector<Run> runs;
    {
        List* current = &f_.default_transformers;
        const std::span<const OpNode> nodes = ops.commands();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            List* batch = current;
            if (const auto* mk = std::get_if<ops::Marker>(&nodes[i].category)) {
                if (mk->kind == ops::MarkerKind::LayerStart) {
                    auto it = by_layer.find(mk->text.view());
                    current = it == by_layer.end() ? &f_.default_transformers : it->second;
                    batch = current;
                } else if (mk->kind == ops::MarkerKind::LayerEnd) {
                    current = &f_.default_transformers;
                }
            }
            if (!runs.empty() && runs.back().list == batch) runs.back().end = i + 1;
            else runs.push_back({i, i + 1, batch});
        }
    }
    const OpsCallbacksAdapter adapter(callbacks);
    std::vector<std::optional<ops::Ops>> done(runs.size());
    for (std::size_t r = runs.size(); r-- > 0;) {
        Run& run = runs[r];
        if (run.list->empty()) continue;
        if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
        ops::Ops part = ops.extract_range(run.start, run.end);
        if (ops::transform::apply_transformers(part, *run.list, adapter))
            return std::unexpected(PipelineError::cancelled());
        done[r] = std::move(part);
    }
    ops::Ops spliced;
    spliced.reserve(ops.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (done[r]) spliced.extend(*done[r]);
        else spliced.extend_range(ops, runs[r].start, runs[r].end);
    }
    ops.replace_all(spliced);
    return {};
}

pipeline::StageResult MachineTransformCompute::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    auto it = outputs.find(f_.source_key);
    if (it == outputs.end()) return std::unexpected(PipelineError::other("missing dependency: " + f_.source_key));
    const ops::Ops* source = ops_of(it->second.view());
    if (!source) return std::unexpected(PipelineError::other("cannot get Ops from dep: " + f_.source_key));
    std::optional<double> estimate;
    if (const auto* g = it->second.get<AggregateOutput>()) estimate = g->time_estimate;
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    ops::Ops ops = ops::Ops::sharing(*source);
    if (auto r = transform(ops, callbacks); !r) return std::unexpected(r.error());
    return pipeline::OwnedValue::of(AggregateOutput{std::move(ops), estimate});
}

pipeline::StageResult MachineTransformCompute::restore_from_cache(pipeline::ValueView cached) {
    const auto* g = cached.get<AggregateOutput>();
    if (!g) return std::unexpected(PipelineError::other("cache type mismatch: expected AggregateOutput"));
    return pipeline::OwnedValue::of(share_output(*g));
}

pipeline::PreparedEntry MachineTransformCompute::prepare_cache_entry(pipeline::ValueView output) {
    const auto* g = output.get<AggregateOutput>();
    if (!g) return std::nullopt;
    return std::pair{pipeline::OwnedValue::of(share_output(*g)), 128 + ops_size_estimate(g->ops)};
}

}  // namespace kelvane::cnc::execution
