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

// The same, cancelling from the poll `cancel_at_poll` on (polls counted from 0; -1 never cancels).
struct PollRecorder final : ::kelvane::ops::callbacks::Callbacks {
    int cancel_at_poll = -1;
    mutable int polls = 0;
    mutable std::vector<std::pair<double, std::string>> reports;
    void report_progress(double f, std::string_view m) const override { reports.emplace_back(f, std::string(m)); }
    bool is_cancelled() const override { return cancel_at_poll >= 0 && polls++ >= cancel_at_poll; }
    void emit_chunk(::kelvane::ops::callbacks::ChunkPayload) const override {}
};

}  // namespace kelvane::test
