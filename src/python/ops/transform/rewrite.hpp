#pragma once
// A transformer record's table as an Ops method that rewrites its receiver in place: the record is
// read from the call through its table (spec_args.hpp), then Rewrite edits the receiver under the write
// borrow.
//
//   constexpr auto apply_overscan = rewrite_in_place<k_overscan_fields, core::apply_overscan>;
#include "python/ops/ops.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops::transform {

template <const auto& Rows, auto Rewrite>
bind::Out rewrite_in_place(const bind::Call& a) {
    const auto spec = bind::read_record(a, Rows);
    Rewrite(*OpsWrite(a.self), spec);
    return bind::none();
}

}  // namespace kelvane::python::ops::transform
