#pragma once
// Content fingerprints of plan-built nodes: SipHash-1-3 fed field by field in a fixed order, every
// string and list preceded by its length.  A step's fingerprint covers its spec (the assembler name and
// the assembler record's content key, a hash of every field), its face id, its plan region and the part, chained
// through the step before it; the aggregate's covers the step fingerprints in order and the safe height.
// So an edit anywhere changes the fingerprint of the step it touches and of everything after it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cnc/execution/compute.hpp"
#include "cnc/execution/estimate.hpp"
#include "lib/siphash.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/part/part.hpp"

namespace kelvane::cnc::execution {

// The size, pixel density and, per face in id order, its id, geometry, stock region and cleared
// fragments.  Taken once per intent: linear in the part's size.
std::uint64_t part_fingerprint(const ops::part::Part& part);

// Feeds the assembler name and the content key of its spec; false for a spec without one (no key, or a
// callable held), whose content cannot be compared.
bool hash_spec(SipHasher13& h, const ops::assembly::Assembler& spec);

// Not comparable when the previous one is not or the assembler record has no content key.
ContentFingerprint step_fingerprint(const std::optional<ContentFingerprint>& previous,
                                    const ops::assembly::Assembler& spec, std::string_view face_id,
                                    const std::optional<ops::part::StockRegion>& region, std::uint64_t part_hash);

// Not comparable when some step's is not.
ContentFingerprint aggregate_fingerprint(std::span<const ContentFingerprint> steps, double safe_z);

}  // namespace kelvane::cnc::execution
