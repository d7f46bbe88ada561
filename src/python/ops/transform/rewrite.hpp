#pragma once
// A transformer record's reader as an Ops method that rewrites its receiver in place: the record is
// read from the call (spec_args.hpp), then Rewrite edits the receiver under the write borrow.
//
//   constexpr auto apply_overscan = rewrite_in_place<core::OverscanSpec, core::apply_overscan>;
#include "python/ops/ops.hpp"
#include "python/ops/transform/spec_args.hpp"

namespace kelvane::python::ops::transform {

template <class S, void (*Rewrite)(::kelvane::ops::Ops&, const S&)>
bind::Out rewrite_in_place(const bind::Call& a) {
    const S spec = read_spec<S>(a);
    Rewrite(*OpsWrite(a.self), spec);
    return bind::none();
}

}  // namespace kelvane::python::ops::transform
