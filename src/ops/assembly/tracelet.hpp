#pragma once
// The Ops under construction during one assembly, with what an assembly records beside its commands:
// trace events, a metadata map, the last tool position and an optional progress consumer that receives
// the new commands in chunks while the assembly runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ops/assembly/result.hpp"
#include "ops/container/ops.hpp"
#include "ops/state.hpp"

namespace kelvane::ops::assembly {

// An assembler that works in steps begins one.
struct StepStart {
    std::uint64_t step_index = 0;
    std::string label;
};
// Copies of the commands written since the previous chunk; `total` is the tracelet's length then.
struct OpsChunk {
    std::uint64_t total = 0;
    std::vector<OpNode> ops;
};
struct StepEnd {
    std::uint64_t step_index = 0;
};
using ProgressEvent = std::variant<StepStart, OpsChunk, StepEnd>;
using ProgressConsumer = std::function<void(ProgressEvent)>;

// Where a tracelet stood: enough to cut it back to that point.
struct TraceletMark {
    std::size_t ops_len = 0;
    Point3 last_move_to;
    std::size_t events_len = 0;
    std::size_t drain_cursor = 0;
    std::size_t flushed_len = 0;
    Point3 last_position;
    std::uint32_t step_counter = 0;
    std::optional<MetaMap> meta;
};

class Tracelet {
public:
    // Empty, without callback.
    Tracelet() = default;
    static Tracelet with_callback(ProgressConsumer callback, std::uint64_t interval);
    // Empty, for a caller that keeps only the commands (into_ops): its events are still recorded, but
    // an assembler may leave out the measures that only a trace reads.
    static Tracelet untraced();

    Tracelet(Tracelet&&) noexcept = default;
    Tracelet& operator=(Tracelet&&) noexcept = default;
    Tracelet(const Tracelet&) = delete;
    Tracelet& operator=(const Tracelet&) = delete;

    // Appends one command (a motion moves last_position to its end first), then maybe_flush.
    void push_raw(OpNode node);
    // Counts one write; every `interval` writes hands the commands not yet handed over to the callback.
    void maybe_flush();
    // Appends a separately built Ops as one write: its last move target becomes the tracelet's, and its
    // last command, when a motion, sets last_position.
    void extend(const Ops& other);
    // The state's commands first (when given, also for no points), then a MoveTo to the first point and
    // a LineTo to each further one (with move_first false, a LineTo to every point); each one write.
    void write_polyline(std::span<const Point3> points, bool move_first, const State* state);
    // The recorded events when there are any; otherwise move events synthesised from the motion commands
    // written since the last drain.  `events` is left empty.
    std::vector<TraceEventData> drain();
    // drain() into a result that takes the Ops next: the recorded events, or, when there are none, the
    // index from which the result makes the same synthesised move events as they are read.
    void drain_into(AssemblyResult& result);
    // The commands; the rest is dropped.
    Ops into_ops() &&;

    TraceletMark mark() const;
    // Back to the mark: commands, events, cursors, positions, step counter and metadata as they were.
    // Chunks already handed to the callback stay handed.
    void cut_back(const TraceletMark& m);

    const Ops& ops() const { return ops_; }
    // The commands for a writer that appends state and marker commands directly, without counting
    // them as writes.
    Ops& ops_mut() { return ops_; }

    std::optional<MetaMap> meta;
    std::vector<TraceEventData> events;
    std::uint32_t step_counter = 0;

    std::size_t drain_cursor() const { return drain_cursor_; }
    Point3 last_position() const { return last_position_; }
    std::size_t flushed_len() const { return flushed_len_; }
    std::uint64_t pushes_since_flush() const { return pushes_since_flush_; }
    std::uint64_t interval() const { return interval_; }
    bool has_callback() const { return static_cast<bool>(callback_); }
    // False for an untraced tracelet: its events' trace-only measures may be missing (NaN).
    bool traced() const { return traced_; }

private:
    Ops ops_;
    std::size_t drain_cursor_ = 0;
    Point3 last_position_{};
    ProgressConsumer callback_;
    std::uint64_t interval_ = 0;
    std::uint64_t pushes_since_flush_ = 0;
    std::size_t flushed_len_ = 0;
    bool traced_ = true;
};

}  // namespace kelvane::ops::assembly
