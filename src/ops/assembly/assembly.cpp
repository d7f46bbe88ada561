/*
 * Runs one assembler over the chosen faces of a part and packages what they wrote as one output.
 * assemble_faces picks the face ids, run_faces assembles them in turn onto one shared tracelet,
 * and into_output then consumes the record of the run. A face that fails is rolled back and noted
 * as a warning so the loop can go on, while cancellation ends the run at once. The helpers beside
 * the loop wrap vector output in a section and report progress.
 */
#include "ops/assembly/assembly.hpp"



namespace kelvane::ops::assembly {

AssemblyOutput Assembler::restore_cache(const AssemblyOutput& cached) const { return cached; }
AssemblyOutput Assembler::store_cache(const AssemblyOutput& fresh) const { return fresh; }

std::string_view warning_kind_text(AssemblyWarningKind kind) {
    switch (kind) {
        case AssemblyWarningKind::REGION_FAILED: return "region_failed";
        case AssemblyWarningKind::NO_CLEARED_AREA: return "no_cleared_area";
        case AssemblyWarningKind::STOCK_LEFT: return "stock_left";
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators; with no default label, a compiler can warn about an unhandled new kind.
        case AssemblyWarningKind::FACE_FAILED: break;
    }
    return "face_failed";
}

Ops wrap_vector_outline(const Ops& ops, std::string_view workpiece_uid) {
    if (ops.empty()) return ops;
    Ops out;
    out.reserve(ops.size() + 2);
    // A VECTOR_OUTLINE marker without raster mode is always accepted.
    (void)out.ops_section_start(SectionType::VECTOR_OUTLINE, workpiece_uid, std::nullopt);
    out.extend(ops);
    (void)out.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
    // Carries the source's last move position over, so the wrapped list reports the same one
    // whatever the appends did to it.
    out.set_last_move_to(ops.last_move_to());
    return out;
}

Ops wrap_vector_outline(Ops&& ops, std::string_view workpiece_uid) {
    if (ops.empty()) return std::move(ops);
    // Read before the wrap and put back after it, so the section markers cannot change the
    // position the list reports.
    const Point3 last = ops.last_move_to();
    (void)ops.ops_section_wrap(SectionType::VECTOR_OUTLINE, workpiece_uid, std::nullopt);
    ops.set_last_move_to(last);
    return std::move(ops);
}

std::expected<void, std::string> begin_assembly(std::string_view name, const callbacks::Callbacks& callbacks) {
    callbacks.report_progress(0.0, std::string(name) + ": assemble");
    // Tested after the report, so a cancelled run has still reported progress 0.
    if (callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    return {};
}

void end_assembly(std::string_view name, const callbacks::Callbacks& callbacks) {
    callbacks.report_progress(1.0, std::string(name) + ": done");
}

std::expected<AssemblyOutput, std::string> assemble_faces(const Assembler& assembler, part::Part& part,
                                                          const State& state, const callbacks::Callbacks& callbacks,
                                                          const material::BurnParams& burn_params,
                                                          const std::optional<std::string>& face_id) {
    Tracelet tracelet;
    return assemble_faces(assembler, part, state, callbacks, burn_params, face_id, tracelet);
}

std::vector<std::string> faces_to_run(const Assembler& assembler, const part::Part& part,
                                      const std::optional<std::string>& face_id) {
    std::vector<std::string> ids;
    // A named face wins even for a whole-part assembler; the empty id added otherwise is the
    // default face.
    if (face_id) ids.push_back(*face_id);
    else if (assembler.whole_part_only()) ids.emplace_back();
    else ids = part.face_ids_ordered();
    return ids;
}

namespace {

// Puts the separator before each text but the first: "a" and "b" give "a; b", one text stays as it
// is, and no texts give an empty string.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += "; ";
        out += texts[i];
    }
    return out;
}

}  // namespace

std::expected<FacesRun, std::string> run_faces(const FacesJob& job, std::span<const std::string> face_ids,
                                               Tracelet& tracelet) {
    part::Part& part = job.part;
    // Written before the first mark is taken, so cutting back a failed first face keeps the
    // applied state.
    tracelet.write_polyline({}, false, &job.state);
    FacesRun run;
    std::vector<std::string> failures;
    for (const std::string& id : face_ids) {
        FaceState& face = part.face_mut(id);
        std::optional<part::StockRegion> saved;
        if (job.region_plan) {
            saved = face.stock_region;
            face.stock_region = *job.region_plan;
        }
        const TraceletMark mark = tracelet.mark();
        const std::size_t effects_len = run.effects.size();
        // The fragments alone: copying the whole tracker would rebuild its grid on every face.
        PolygonGroup cleared_before = face.cleared.copy_fragments();
        AssembleCtx ctx{part.pixels_per_mm(), id,          job.region_plan, face,           tracelet,
                        job.state,            job.callbacks, run.warnings,  run.effects,    part.size_mm(),
                        part.image_source(),  job.burn_params};
        AssembleResult r = job.assembler.assemble(ctx);
        // Put back before the result is looked at, so success, failure and cancellation alike
        // leave the face with its own stock region.
        if (saved) face.stock_region = std::move(*saved);
        if (r) {
            if (!run.start) run.start = r->first;
            run.end = r->second;
            run.succeeded.push_back(id);
            continue;
        }
        // Returns ahead of the rollback: after a cancellation the tracelet and the face's cleared
        // area stay as the assembler left them, and the run record is dropped.
        if (r.error() == k_cancelled) return std::unexpected(std::string(k_cancelled));
        tracelet.cut_back(mark);
        // Drops what this face added: with 3 effects before it and 5 now, the last 2 go. Warnings
        // the assembler pushed are kept, and FACE_FAILED follows them.
        run.effects.erase(run.effects.begin() + static_cast<std::ptrdiff_t>(effects_len), run.effects.end());
        face.cleared.set_fragments(std::move(cleared_before));
        run.warnings.push_back({AssemblyWarningKind::FACE_FAILED, id, r.error(), std::nullopt});
        failures.push_back(r.error());
    }
    // One success is enough to leave the failure unset. An empty id list also leaves it unset,
    // since there is no error or warning to join.
    if (run.succeeded.empty()) {
        if (job.join == FailureJoin::FACE_ERRORS && !failures.empty()) {
            run.failure = joined(failures);
        } else if (job.join == FailureJoin::WARNING_DETAILS && !run.warnings.empty()) {
            std::vector<std::string> details;
            details.reserve(run.warnings.size());
            for (const AssemblyWarning& w : run.warnings) details.push_back(w.detail);
            run.failure = joined(details);
        }
    }
    return run;
}

AssemblyOutput FacesRun::into_output(const part::Part& part, Ops ops, const Assembler& assembler) && {
    AssemblyOutput out;
    const Point2 size = part.size_mm();
    if (size.x > 0 && size.y > 0) out.source_dimensions = size;
    out.warnings = std::move(warnings);
    if (!effects.empty()) out.material_effects = std::move(effects);
    PolygonGroup fragments;
    // Read from the part after the run, so it must be the part the faces ran on. Each face gives
    // all the fragments its tracker holds now, not just those this run added.
    for (const std::string& id : succeeded)
        if (const FaceState* f = part.face(id))
            for (const Polygon& p : f->cleared.fragments()) fragments.push_back(p);
    if (!fragments.empty()) out.cleared_fragments = std::move(fragments);
    out.ops = std::move(ops);
    out.start = start.value_or(ToolPose{});
    out.end = end;
    out.is_scalable = assembler.is_scalable();
    return out;
}

std::expected<AssemblyOutput, std::string> assemble_faces(const Assembler& assembler, part::Part& part,
                                                          const State& state, const callbacks::Callbacks& callbacks,
                                                          const material::BurnParams& burn_params,
                                                          const std::optional<std::string>& face_id,
                                                          Tracelet& tracelet) {
    if (callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    const std::vector<std::string> ids = faces_to_run(assembler, part, face_id);
    // The job keeps its default plan and join rule: faces use their own stock regions, and a run
    // without a success fails with the face error texts.
    std::expected<FacesRun, std::string> run =
        run_faces({assembler, part, state, callbacks, burn_params}, ids, tracelet);
    if (!run) return std::unexpected(std::move(run.error()));
    // The error above is cancellation; this one means that no face succeeded. When some succeed,
    // the failed ones show up just as warnings in the output.
    if (run->failure) return std::unexpected(std::move(*run->failure));
    return std::move(*run).into_output(part, tracelet.ops(), assembler);
}

}  // namespace kelvane::ops::assembly
