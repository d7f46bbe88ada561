/*
 * Turns a trace file into a linked Trace in three stages: read all bytes, cut them into records,
 * decode and link. read_trace runs the stages in order and stops at the first error; the reading
 * and cutting stages report Os errors and the decoding stage Decode errors. Records are kept as
 * offsets into the byte vector, so that vector can be moved along with them. The query functions
 * at the end work on the finished Trace and change nothing.
 */
#include "trace/trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace kelvane::trace {
namespace {

// Joins the system's text and the number, for example "No such file or directory (os error 2)" for
// ENOENT on Linux.
TraceReadError os_error(int err) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (os error %d)", err);
    return {TraceReadError::Kind::Os, std::string(std::strerror(err)) + buf};
}

TraceReadError truncated() { return {TraceReadError::Kind::Os, "failed to fill whole buffer"}; }

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// The header is 12 bytes: magic at 0, version at 4, count at 8. Bytes 6 and 7 are not looked at.
// Data after the last counted record is kept but belongs to no record.
std::expected<TraceFileData, TraceReadError> parse_trace_bytes(std::vector<std::uint8_t> bytes) {
    TraceFileData d;
    const std::size_t size = bytes.size();
    const std::uint8_t* b = bytes.data();
    if (size < 4) return std::unexpected(truncated());
    if (std::memcmp(b, "KLVN", 4) != 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "bad trace magic: [%u, %u, %u, %u]", b[0], b[1], b[2], b[3]);
        return std::unexpected(TraceReadError{TraceReadError::Kind::Os, msg});
    }
    if (size < 12) return std::unexpected(truncated());
    d.version = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    d.count = le32(b + 8);
    // The slice list grows with the records found, never with the count or a length read from the file.
    std::size_t pos = 12;
    for (std::uint32_t i = 0; i < d.count; ++i) {
        // `pos` never passes `size`, so the subtraction cannot wrap. Comparing with what remains
        // also avoids adding an untrusted length to `pos`.
        if (size - pos < 4) return std::unexpected(truncated());
        const std::uint32_t n = le32(b + pos);
        pos += 4;
        if (size - pos < n) return std::unexpected(truncated());
        // With a first length of 5 at byte 12, the record is {16, 5} and the next length is read
        // at 21.
        d.records.push_back({pos, n});
        pos += n;
    }
    d.bytes = std::move(bytes);
    return d;
}

std::expected<TraceFileData, TraceReadError> read_trace_file(const std::string& path) {
    // c_str() would end at an embedded NUL and open a different, shorter path.
    if (path.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::vector<std::uint8_t> bytes;
    struct stat st;
    // The size is only a hint to save reallocations; the loop below reads until end of file
    // whatever fstat says.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    int err = 0;
    for (;;) {
        // Leaves at least 64 KiB free before each read. A zero-length read buffer would make read
        // return 0 and look like end of file.
        if (bytes.capacity() - bytes.size() < 65536) bytes.reserve(bytes.capacity() * 2 + 65536);
        const std::size_t have = bytes.size();
        bytes.resize(bytes.capacity());
        const ssize_t r = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (r < 0) {
            // Drops the unread tail before a retry or an exit, so `bytes` holds only data really
            // read.
            bytes.resize(have);
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        bytes.resize(have + static_cast<std::size_t>(r));
        if (r == 0) break;
    }
    ::close(fd);
    if (err) return std::unexpected(os_error(err));
    return parse_trace_bytes(std::move(bytes));
}

// The kind is peeked first to choose the decoder. Records of other kinds are passed over, but
// their kind must still decode; one failure discards the whole trace.
std::expected<Trace, TraceReadError> decode_trace(const TraceFileData& data) {
    Trace t;
    t.version = data.version;
    auto decode_failed = [](const std::string& m) {
        return std::unexpected(TraceReadError{TraceReadError::Kind::Decode, "msgpack decode failed: " + m});
    };
    for (std::size_t i = 0; i < data.records.size(); ++i) {
        const auto rec = data.record(i);
        auto kind = decode_kind(rec);
        if (!kind) return decode_failed(kind.error());
        if (*kind == k_span_open) {
            auto s = decode_span_record(rec);
            if (!s) return decode_failed(s.error());
            t.spans.push_back(std::move(*s));
        } else if (*kind >= k_event_init && *kind <= k_event_exit) {
            auto e = decode_trace_event(rec);
            if (!e) return decode_failed(e.error());
            t.events.push_back(std::move(*e));
        }
    }
    // Every span is indexed before anything is attached, so order in the file does not matter; a later
    // span with a repeated id takes the id over.
    std::unordered_map<std::uint32_t, std::uint32_t> index;
    index.reserve(t.spans.size());
    for (std::size_t i = 0; i < t.spans.size(); ++i) index[t.spans[i].id] = static_cast<std::uint32_t>(i);
    t.span_children.resize(t.spans.size());
    t.span_events.resize(t.spans.size());
    // An event whose span id is unknown stays in `events` but appears in no span's list.
    for (std::size_t i = 0; i < t.events.size(); ++i)
        if (auto it = index.find(t.events[i].span); it != index.end())
            t.span_events[it->second].push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
        // Parent 0 marks a root. A span whose parent id was not found is linked nowhere, yet
        // root_span does not count it as a root.
        if (t.spans[i].parent == 0) continue;
        if (auto it = index.find(t.spans[i].parent); it != index.end())
            t.span_children[it->second].push_back(static_cast<std::uint32_t>(i));
    }
    return t;
}

std::expected<Trace, TraceReadError> read_trace(const std::string& path) {
    auto data = read_trace_file(path);
    if (!data) return std::unexpected(std::move(data.error()));
    return decode_trace(*data);
}

// Move events without a tool snapshot have no position and are left out. A missing move kind is
// passed on as missing.
std::vector<ToolpathPoint> toolpath(const Trace& t, std::optional<std::uint32_t> span) {
    std::vector<ToolpathPoint> out;
    for (const TraceEvent& e : t.events) {
        if (e.kind != k_event_move || !e.tool || (span && e.span != *span)) continue;
        out.push_back({e.tool->pos_x, e.tool->pos_y, e.move_kind});
    }
    return out;
}

std::optional<std::size_t> root_span(const Trace& t) {
    for (std::size_t i = 0; i < t.spans.size(); ++i)
        if (t.spans[i].parent == 0) return i;
    return std::nullopt;
}

// The views point into the strings of `t`, so the result must not outlive it. The set only tests
// for repeats; the vector keeps the order.
std::vector<std::string_view> sources(const Trace& t) {
    std::vector<std::string_view> out;
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string_view s) {
        if (seen.insert(s).second) out.push_back(s);
    };
    for (const SpanRecord& s : t.spans) add(s.source);
    for (const TraceEvent& e : t.events) add(e.source);
    return out;
}

}  // namespace kelvane::trace
