#pragma once
// The Assembler behaviour of a ProfileSpec.
#include <memory>
#include <string>
#include <string_view>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/profile/options.hpp"

namespace kelvane::ops::assembly {

// The Assembler of a ProfileSpec: "profile_inner" or "profile_outer" by kind, once per face.  After the
// walks, a Vector effect with every fragment of the face's cleared area down to target_z, when there is
// any fragment.
class ProfileAssembler final : public Assembler {
public:
    explicit ProfileAssembler(ProfileSpec spec) : spec_(std::move(spec)) {}
    AssembleResult assemble(AssembleCtx& ctx) const override;
    std::string_view name() const override;
    std::unique_ptr<Assembler> boxed_clone() const override { return std::make_unique<ProfileAssembler>(spec_); }
    SpecRef as_any() const override { return {&typeid(ProfileSpec), &spec_}; }
    std::optional<std::uint64_t> content_key() const override { return spec_content_key(spec_); }
    std::optional<double> tool_radius() const override { return spec_tool_radius(spec_); }
    const ProfileSpec& spec() const { return spec_; }

private:
    ProfileSpec spec_;
};

std::unique_ptr<Assembler> make_assembler(ProfileSpec spec);

// The warning of a profile that ran on a face whose cleared area was empty (no engagement to go by).
std::string uncleared_face_warning(std::string_view name);

}  // namespace kelvane::ops::assembly
