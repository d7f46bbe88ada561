#include "ops/assembly/assembly.hpp"


namespace kelvane::ops::assembly {

std::string_view warning_kind_text(AssemblyWarningKind kind) {
    switch (kind) {
        case AssemblyWarningKind::REGION_FAILED: return "region_failed";
        case AssemblyWarningKind::NO_CLEARED_AREA: return "no_cleared_area";
        case AssemblyWarningKind::STOCK_LEFT: return "stock_left";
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
    out.set_last_move_to(ops.last_move_to());
    return out;
}

Ops wrap_vector_outline(Ops&& ops, std::string_view workpiece_uid) {
    if (ops.empty()) return std::move(ops);
    const Point3 last = ops.last_move_to();
    (void)ops.ops_section_wrap(SectionType::VECTOR_OUTLINE, workpiece_uid, std::nullopt);
    ops.set_last_move_to(last);
    return std::move(ops);
}

std::expected<void, std::string> begin_assembly(std::string_view name, const callbacks::Callbacks& callbacks) {
    callbacks.report_progress(0.0, std::string(name) + ": assemble");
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

std::expected<AssemblyOutput, std::string> assemble_faces(const Assembler& assembler, part::Part& part,
                                                          const State& state, const callbacks::Callbacks& callbacks,
                                                          const material::BurnParams& burn_params,
                                                          const std::optional<std::string>& face_id,
                                                          Tracelet& tracelet) {
    if (callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    std::vector<std::string> ids;
    if (face_id) ids.push_back(*face_id);
    else if (assembler.whole_part_only()) ids.emplace_back();
    else ids = part.face_ids_ordered();

    tracelet.write_polyline({}, false, &state);
    std::vector<AssemblyWarning> warnings;
    std::vector<MaterialEffect> effects;
    std::vector<std::string> failures;
    std::vector<std::string> succeeded;
    std::optional<ToolPose> start;
    ToolPose end;
    for (const std::string& id : ids) {
        FaceState& face = part.face_mut(id);
        const TraceletMark mark = tracelet.mark();
        const std::size_t effects_len = effects.size();
        // The fragments alone: copying the whole tracker would rebuild its grid on every face.
        PolygonGroup cleared_before = face.cleared.copy_fragments();
        AssembleCtx ctx{part.pixels_per_mm(), id, nullptr, face, tracelet, state, callbacks, warnings, effects,
                        part.size_mm(), part.image_source(), burn_params};
        AssembleResult r = assembler.assemble(ctx);
        if (r) {
            if (!start) start = r->first;
            end = r->second;
            succeeded.push_back(id);
            continue;
        }
        if (r.error() == k_cancelled) return std::unexpected(std::string(k_cancelled));
        tracelet.cut_back(mark);
        effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(effects_len), effects.end());
        face.cleared.set_fragments(std::move(cleared_before));
        warnings.push_back({AssemblyWarningKind::FACE_FAILED, id, r.error(), std::nullopt});
        failures.push_back(r.error());
    }
    if (succeeded.empty() && !failures.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            if (i) joined += "; ";
            joined += failures[i];
        }
        return std::unexpected(std::move(joined));
    }

    AssemblyOutput out;
    const Point2 size = part.size_mm();
    if (size.x > 0 && size.y > 0) out.source_dimensions = size;
    out.warnings = std::move(warnings);
    if (!effects.empty()) out.material_effects = std::move(effects);
    PolygonGroup fragments;
    for (const std::string& id : succeeded)
        if (const FaceState* f = part.face(id))
            for (const Polygon& p : f->cleared.fragments()) fragments.push_back(p);
    if (!fragments.empty()) out.cleared_fragments = std::move(fragments);
    out.ops = tracelet.ops();
    out.start = start.value_or(ToolPose{});
    out.end = end;
    out.is_scalable = assembler.is_scalable();
    return out;
}

}  // namespace kelvane::ops::assembly
