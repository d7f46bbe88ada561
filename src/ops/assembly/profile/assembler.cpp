/*
 * Runs one profile, outer or inner by the kind of the spec, and reports what it cut. The chosen
 * walk writes its moves to the tracelet and sweeps them into the face's cleared area, which then
 * supplies the material effect. A failed walk returns before any effect and before end_assembly,
 * while a cancelled one counts as a success and goes through both.
 */
#include "ops/assembly/profile/assembler.hpp"

#include "ops/assembly/profile/inner.hpp"
#include "ops/assembly/profile/outer.hpp"
#include "ops/assembly/tracelet.hpp"

namespace kelvane::ops::assembly {

std::string_view ProfileAssembler::name() const {
    return spec_.kind == ProfileKind::Outer ? "profile_outer" : "profile_inner";
}

AssembleResult ProfileAssembler::assemble(AssembleCtx& ctx) const {
    const std::string_view n = name();
    if (auto started = begin_assembly(n, ctx.callbacks); !started) return std::unexpected(started.error());
    // Read before the walk, since the walk itself fills the cleared area and the answer would be
    // lost.
    const bool uncleared = ctx.face.cleared.is_empty();
    Result<Poses> r = spec_.kind == ProfileKind::Outer ? profile_outer(ctx.face, ctx.tracelet, spec_, ctx.state)
                                                       : profile_inner(ctx.face, ctx.tracelet, spec_, ctx.state);
    if (!r) return std::unexpected(r.error().message());
    // Warned only when a walk ran: each sweeps its steps into the cleared area.
    if (uncleared && !ctx.face.cleared.is_empty())
        ctx.warnings.push_back({AssemblyWarningKind::NO_CLEARED_AREA, ctx.face_id, uncleared_face_warning(n), std::nullopt});
    // The fragments are copied, and they include area cleared before this profile ran.
    if (!ctx.face.cleared.is_empty())
        ctx.material_effects.push_back(material::VectorEffect{ctx.face.cleared.copy_fragments(), std::nullopt, spec_.params.target_z});
    end_assembly(n, ctx.callbacks);
    return *r;
}

std::string uncleared_face_warning(std::string_view name) {
    return std::string(name) + " runs on a face with no cleared area: its walk cuts a full slot";
}

std::unique_ptr<Assembler> make_assembler(ProfileSpec spec) { return std::make_unique<ProfileAssembler>(std::move(spec)); }

}  // namespace kelvane::ops::assembly
