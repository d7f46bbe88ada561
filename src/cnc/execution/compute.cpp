/*
 * Runs an assembler over a workpiece the node owns and moves the result in and out of the cache.
 * The workpiece is the shared state: a run may seed its cleared areas from upstream outputs and
 * hands it to the assembler, and the cache entry then takes the cleared fragments from it, not
 * from the output. An entry must therefore be prepared after the run and before the workpiece is
 * taken out. Restoring goes the other way and writes the stored fragments back into the workpiece.
 */
#include "cnc/execution/compute.hpp"

#include <cmath>
#include <utility>

#include <variant>

#include "cnc/execution/callbacks.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"

namespace kelvane::cnc::execution {
namespace {

using ops::assembly::AssemblyOutput;
using pipeline::PipelineError;

// An estimate in bytes: a vector effect with one four-point polygon counts 120 + 16 × 4 = 184. An
// effect of none of the three kinds counts the base 120 alone.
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

// Each fragment costs 24 besides its points, so one four-point fragment adds 24 + 64 = 88. Absent
// fragments or effects add nothing.
std::size_t assembly_size_estimate(const AssemblyOutput& out) {
    std::size_t bytes = 280 + ops_size_estimate(out.ops);
    if (out.cleared_fragments)
        for (const geo::Polygon& p : *out.cleared_fragments) bytes += 24 + 16 * p.size();
    if (out.material_effects)
        for (const auto& e : *out.material_effects) bytes += effect_size(e);
    return bytes;
}

// After this call prepare_cache_entry would look for cleared areas in the empty workpiece left
// behind.
ops::part::Part AssemblerCompute::take_part() { return std::exchange(f_.part, ops::part::Part()); }

pipeline::StageResult AssemblerCompute::run(pipeline::Callbacks& callbacks, const pipeline::Outputs& outputs) {
    if (callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    // The power reaches every cutting command and the burn settings every material effect: a number that
    // is not finite in them is refused before anything is made.
    for (const auto& [name, v] : {std::pair<const char*, double>{"power", f_.state.power},
                                  {"spot_size_mm", f_.burn.spot_size_mm.x},
                                  {"spot_size_mm", f_.burn.spot_size_mm.y},
                                  {"wavelength_nm", f_.burn.wavelength_nm},
                                  {"max_power_watts", f_.burn.max_power_watts},
                                  {"scan_speed_mm_per_s", f_.burn.scan_speed_mm_per_s}})
        if (!std::isfinite(v))
            return std::unexpected(PipelineError::other("compute: non-finite value in " + std::string(name)));
    const ops::assembly::Assembler& assembler = *f_.assembler;
    ops::part::Part& part = f_.part;

    // An empty face_id with only_own_face set is passed as a present but empty id, which names the
    // default face; only without the flag does it become nullopt and leave the choice to the
    // assembler.
    const std::vector<std::string> ids = ops::assembly::faces_to_run(
        assembler, part, !f_.face_id.empty() || f_.only_own_face ? std::optional(f_.face_id) : std::nullopt);

    // Seeding comes before run_faces so that the assembly starts from the upstream cleared areas.
    // A source with no output, another output type or an empty fragment list is passed over and
    // leaves the face as it is.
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

    const OpsCallbacksAdapter adapter(callbacks);
    const ops::assembly::FacesJob job{assembler, part, f_.state, adapter, f_.burn,
                                      f_.region_plan ? &*f_.region_plan : nullptr,
                                      ops::assembly::FailureJoin::WARNING_DETAILS};
    // Only the commands are kept: the trace's measures are not computed.
    ops::assembly::Tracelet tracelet = ops::assembly::Tracelet::untraced();
    std::expected<ops::assembly::FacesRun, std::string> faces = ops::assembly::run_faces(job, ids, tracelet);
    // Cancellation is tested before the failure text, so a run that was both cancelled and failed
    // ends as cancelled.
    if (!faces || callbacks.is_cancelled()) return std::unexpected(PipelineError::cancelled());
    if (faces->failure) return std::unexpected(PipelineError::other(std::move(*faces->failure)));

    ops::Ops ops = std::move(tracelet).into_ops();
    if (!f_.transformers.empty()) {
        // The band keeps a pointer to the adapter, which must outlive it. A transformer progress
        // of 0.5 reaches the node as 0.5 × 0.2 + 0.8 = 0.9.
        const ScaledCallbacks band = transformer_band(adapter);
        if (ops::transform::apply_transformers(ops, f_.transformers, band))
            return std::unexpected(PipelineError::cancelled());
    }
    callbacks.report_progress(1.0, "compute: done");

    AssemblyOutput out = std::move(*faces).into_output(part, std::move(ops), assembler);
    if (f_.profile) prof::prof_report();
    return pipeline::OwnedValue::of(std::move(out));
}

// Works on a copy, so the live output keeps its own fragments. The copy gets those of the
// workpiece's face, or none when the face does not exist, and the assembler then turns it into its
// stored form.
pipeline::PreparedEntry AssemblerCompute::prepare_cache_entry(pipeline::ValueView output) {
    const auto* fresh = output.get<AssemblyOutput>();
    if (!fresh) return std::nullopt;
    AssemblyOutput copy = *fresh;
    if (const ops::part::FaceState* face = f_.part.face(f_.face_id)) copy.cleared_fragments = face->cleared.copy_fragments();
    else copy.cleared_fragments.reset();
    AssemblyOutput stored = f_.assembler->store_cache(copy);
    // Measured in a statement of its own, because the next one moves the stored value away.
    const std::size_t size = assembly_size_estimate(stored);
    return cache_entry(std::move(stored), size, f_.content_fingerprint);
}

pipeline::StageResult AssemblerCompute::restore_from_cache(pipeline::ValueView cached) {
    auto value = cached_value<AssemblyOutput>(cached, f_.content_fingerprint,
                                              "cache type mismatch: expected AssemblyOutput");
    if (!value) return std::unexpected(value.error());
    AssemblyOutput restored = f_.assembler->restore_cache(**value);
    // Puts the cleared areas back on the face, which a restored node has not run over, so that
    // part() shows them as well.
    if (restored.cleared_fragments) f_.part.face_mut(f_.face_id).cleared.set_fragments(*restored.cleared_fragments);
    return pipeline::OwnedValue::of(std::move(restored));
}

}  // namespace kelvane::cnc::execution
