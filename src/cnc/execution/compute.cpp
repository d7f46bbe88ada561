#include "cnc/execution/compute.hpp"

#include <variant>

#include "cnc/execution/callbacks.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"

namespace kelvane::cnc::execution {
namespace {

using ops::assembly::AssemblyOutput;
using ops::assembly::AssemblyWarning;
using ops::assembly::AssemblyWarningKind;
using pipeline::PipelineError;

std::size_t effect_size(const ops::material::MaterialEffect& e) {
    std::size_t bytes = 120;
    if (const auto* v = std::get_if<ops::material::VectorEffect>(&e)) {
        for (const geo::Polygon& p : v->polygons) bytes += 16 * p.size();
    } else if (const auto* r = std::get_if<ops::material::RasterEffect>(&e)) {
        bytes += static_cast<std::size_t>(r->fluence.compressed_size()) + 64;
    } else if (const auto* m = std::get_if<ops::material::VolumeEffect>(&e)) {
        for (const mesh::SolidMesh& s : m->solids) bytes += 24 * s.positions.size() + 12 * s.triangles.size();
    }
    return bytes;
}

}  // namespace

std::size_t assembly_size_estimate(const AssemblyOutput& out) {
    std::size_t bytes = 280 + ops_size_estimate(out.ops);
    if (out.cleared_fragments)
        for (const geo::Polygon& p : *out.cleared_fragments) bytes += 24 + 16 * p.size();
    if (out.material_effects)
        for (const auto& e : *out.material_effects) bytes += effect_size(e);
    return bytes;
}

ops::part::Part AssemblerCompute::take_part() { return std::exchange(f_.part, ops::part::Part()); }

pipeline::StageResult AssemblerCompute::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    const ops::assembly::Assembler& assembler = *f_.assembler;
    ops::part::Part& part = f_.part;

    std::vector<std::string> ids;
    if (!f_.face_id.empty() || f_.only_own_face) ids.push_back(f_.face_id);
    else if (assembler.whole_part_only()) ids.emplace_back();
    else ids = part.face_ids_ordered();

    ops::assembly::Tracelet tracelet;
    tracelet.write_polyline({}, false, &f_.state);

    if (!f_.state_source_keys.empty()) {
        ops::part::FaceState& target = part.face_mut(f_.face_id);
        for (const std::string& key : f_.state_source_keys) {
            auto it = outputs.find(key);
            if (it == outputs.end()) continue;
            const auto* up = it->second.get<AssemblyOutput>();
            if (up && up->cleared_fragments && !up->cleared_fragments->empty())
                target.cleared.set_fragments(*up->cleared_fragments);
        }
    }

    std::vector<std::string> succeeded;
    std::vector<AssemblyWarning> warnings;
    std::vector<ops::material::MaterialEffect> effects;
    std::optional<ops::ToolPose> start;
    ops::ToolPose end;
    const OpsCallbacksAdapter adapter(callbacks);
    const ops::material::BurnParams burn{{f_.spot_size_mm.first, f_.spot_size_mm.second}, f_.wavelength_nm,
                                         f_.max_power_watts, f_.scan_speed_mm_per_s};
    for (const std::string& id : ids) {
        ops::part::FaceState& face = part.face_mut(id);
        std::optional<ops::part::StockRegion> saved;
        if (f_.region_plan) {
            saved = face.stock_region;
            face.stock_region = {f_.region_plan->boundary, f_.region_plan->islands};
        }
        // A face that fails leaves nothing behind: its commands, events, effects and cleared area go.
        const ops::assembly::TraceletMark mark = tracelet.mark();
        const std::size_t effects_len = effects.size();
        geo::PolygonGroup cleared_before = face.cleared.copy_fragments();
        const ops::assembly::RegionPlan* plan = f_.region_plan ? &*f_.region_plan : nullptr;
        ops::assembly::AssembleCtx ctx{part.pixels_per_mm(), id,      plan,     face,          tracelet,
                                       f_.state,           adapter, warnings, effects,       part.size_mm(),
                                       part.image_source(), burn};
        ops::assembly::AssembleResult r = assembler.assemble(ctx);
        if (saved) face.stock_region = std::move(*saved);
        if (r) {
            succeeded.push_back(id);
            if (!start) start = r->first;
            end = r->second;
            continue;
        }
        if (r.error() == ops::assembly::k_cancelled) return std::unexpected(PipelineError::cancelled());
        tracelet.cut_back(mark);
        effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(effects_len), effects.end());
        face.cleared.set_fragments(std::move(cleared_before));
        warnings.push_back({AssemblyWarningKind::FACE_FAILED, id, r.error(), std::nullopt});
    }
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    if (succeeded.empty() && !warnings.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            if (i) joined += "; ";
            joined += warnings[i].detail;
        }
        return std::unexpected(PipelineError::other(std::move(joined)));
    }

    ops::Ops ops = std::move(tracelet).into_ops();
    if (!f_.transformers.empty()) {
        const ScaledCallbacks band = transformer_band(adapter);
        if (ops::transform::apply_transformers(ops, f_.transformers, band))
            return std::unexpected(PipelineError::cancelled());
    }
    callbacks.report_progress(1.0, "compute: done");

    AssemblyOutput out;
    geo::PolygonGroup fragments;
    for (const std::string& id : succeeded)
        if (const ops::part::FaceState* f = part.face(id))
            for (const geo::Polygon& p : f->cleared.fragments()) fragments.push_back(p);
    const geo::Point2 size = part.size_mm();
    if (size.x > 0 && size.y > 0) out.source_dimensions = size;
    out.warnings = std::move(warnings);
    if (!fragments.empty()) out.cleared_fragments = std::move(fragments);
    if (!effects.empty()) out.material_effects = std::move(effects);
    out.ops = std::move(ops);
    out.start = start.value_or(ops::ToolPose{});
    out.end = start ? end : ops::ToolPose{};
    out.is_scalable = assembler.is_scalable();
    if (f_.profile) prof::prof_report();
    return pipeline::OwnedValue::of(std::move(out));
}

pipeline::PreparedEntry AssemblerCompute::prepare_cache_entry(pipeline::ValueView output) {
    const auto* fresh = output.get<AssemblyOutput>();
    if (!fresh) return std::nullopt;
    AssemblyOutput copy = *fresh;
    if (const ops::part::FaceState* face = f_.part.face(f_.face_id)) copy.cleared_fragments = face->cleared.copy_fragments();
    else copy.cleared_fragments.reset();
    AssemblyOutput stored = f_.assembler->store_cache(copy);
    const std::size_t size = assembly_size_estimate(stored);
    return cache_entry(std::move(stored), size, f_.content_fingerprint);
}

pipeline::StageResult AssemblerCompute::restore_from_cache(pipeline::ValueView cached) {
    auto value = cached_value<AssemblyOutput>(cached, f_.content_fingerprint,
                                              "cache type mismatch: expected AssemblyOutput");
    if (!value) return std::unexpected(value.error());
    AssemblyOutput restored = f_.assembler->restore_cache(**value);
    if (restored.cleared_fragments) f_.part.face_mut(f_.face_id).cleared.set_fragments(*restored.cleared_fragments);
    return pipeline::OwnedValue::of(std::move(restored));
}

}  // namespace kelvane::cnc::execution
