#pragma once
// Callbacks that record every progress report and answer the cancellation question with a fixed flag.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/callbacks.hpp"

namespace kelvane::test {

struct ProgressRecorder final : ::kelvane::ops::callbacks::Callbacks {
    bool cancelled = false;
    mutable std::vector<std::pair<double, std::string>> reports;
    void report_progress(double f, std::string_view m) const override { reports.emplace_back(f, std::string(m)); }
    bool is_cancelled() const override { return cancelled; }
    void emit_chunk(::kelvane::ops::callbacks::ChunkPayload) const override {}
};

}  // namespace kelvane::test
