/*
 * Appends trace records to a binary file, each as a four-byte little-endian length followed by its
 * encoding. The span and event calls build a record and hand it to the shared append, which
 * encodes into a scratch vector and then passes prefix and body through one memory buffer. Opening
 * puts the header in that buffer first, so the header precedes the records. Closing down flushes
 * the buffer and then overwrites the count field inside the header. Without an open file, or once
 * finished, the calls return success and write nothing.
 */
#include "trace/tracer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelvane::trace {
namespace {

std::string os_error_text(int err) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " (os error %d)", err);
    return std::string(std::strerror(err)) + buf;
}

// Writes all of `n` bytes, retrying partial writes and interruptions; returns 0 or the errno.
int write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // A write may take fewer bytes than asked, so the pointer and the remaining length advance
        // by what was taken. An interrupted call took nothing and is repeated unchanged.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Zero bytes accepted for a non-empty request would loop forever, so it is reported as an
        // I/O error.
        if (w == 0) return EIO;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// Like write_all but at a fixed offset, which moves along with the data. pwrite leaves the
// descriptor's own position alone, so patching the header does not disturb where the next append
// lands.
int pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return EIO;
        p += w;
        at += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

void put_le32(std::uint8_t* b, std::uint32_t v) {
    // The lowest byte goes first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

struct Tracer::Inner {
    int fd = -1;
    std::uint8_t buffer[k_trace_buffer_size];
    std::size_t used = 0;
    std::uint32_t record_count = 0;
    bool finished = false;
    std::uint32_t next_span_id = 1;
    std::uint32_t next_event_seq = 0;
    std::vector<std::uint8_t> scratch;  // the encoding of the record being appended

    ~Inner() {
        if (fd < 0) return;
        if (!finished) {
            flush();
            patch_count();
        }
        ::close(fd);
    }

    int flush() {
        // The buffer counts as empty afterwards even on error, so the same bytes are not written a
        // second time.
        const int err = write_all(fd, buffer, used);
        used = 0;
        return err;
    }
    int patch_count() {
        std::uint8_t b[4];
        put_le32(b, record_count);
        // Offset 8 is where the last four of the twelve header bytes start. The header must
        // already have reached the file, hence the flush before this call.
        return pwrite_all(fd, b, 4, 8);
    }

    // A write that fits goes into the buffer; otherwise the buffer is flushed first, and a write of a
    // whole buffer or more goes straight to the file.
    int write(const std::uint8_t* p, std::size_t n) {
        // `used` never exceeds the buffer size, so the subtraction cannot wrap, whereas adding n
        // to `used` could.
        if (n <= k_trace_buffer_size - used) {
            std::memcpy(buffer + used, p, n);
            used += n;
            return 0;
        }
        // The older bytes must reach the file first, or a large direct write would overtake them.
        if (int err = flush()) return err;
        if (n < k_trace_buffer_size) {
            std::memcpy(buffer, p, n);
            used = n;
            return 0;
        }
        return write_all(fd, p, n);
    }

    template <class Record>
    TraceResult<void> append(const Record& r) {
        // Clearing keeps the vector's capacity, so later records of similar size need no new
        // allocation.
        scratch.clear();
        if (auto encoded = encode_into(scratch, r); !encoded)
            return std::unexpected(TraceError{"failed to serialize trace record: " + encoded.error()});
        // The limits are checked before anything is written, because both the length prefix and
        // the count are 32-bit fields.
        if (scratch.size() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(TraceError{"failed to write trace record: record exceeds 4294967295 bytes"});
        if (record_count == std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(TraceError{"failed to write trace record: record count limit reached"});
        std::uint8_t len[4];
        put_le32(len, static_cast<std::uint32_t>(scratch.size()));
        int err = write(len, 4);
        if (!err) err = write(scratch.data(), scratch.size());
        if (err) return std::unexpected(TraceError{"failed to write trace record: " + os_error_text(err)});
        // Counted only after prefix and body were both accepted, so a record that failed halfway
        // is left out of the count.
        ++record_count;
        return {};
    }
};

Tracer::Tracer() = default;
// These members are defaulted here, where Inner is complete, as unique_ptr needs the full type to
// delete it. A moved-from tracer holds null and so behaves as a disabled one.
Tracer::Tracer(Tracer&&) noexcept = default;
Tracer& Tracer::operator=(Tracer&&) noexcept = default;
Tracer::~Tracer() = default;

TraceResult<Tracer> Tracer::open(const std::string& path) {
    // c_str() would end at the first NUL and open a different, shorter path.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(TraceError{"failed to create trace file: path contains a NUL byte"});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(TraceError{"failed to create trace file: " + os_error_text(errno)});
    Tracer t;
    t.inner_ = std::make_unique_for_overwrite<Inner>();  // the buffer needs no zeroing
    t.inner_->fd = fd;
    // The version is stored low byte first, so 3 gives the bytes 3 and 0; two reserved bytes and a
    // zero count follow.
    const std::uint8_t header[k_trace_header_size] = {'K', 'L', 'V', 'N', k_trace_version & 0xff, k_trace_version >> 8,
                                                      0, 0, 0, 0, 0, 0};
    t.inner_->write(header, sizeof header);  // fits the empty buffer
    return t;
}

std::uint32_t Tracer::record_count() const { return inner_ ? inner_->record_count : 0; }

TraceResult<std::uint32_t> Tracer::enter(std::uint32_t parent, std::string_view source, std::string_view label,
                                         std::optional<MetaMap> attrs) {
    if (!inner_ || inner_->finished) return 0u;
    // The id is taken before the append, so a failed append still uses it up. Ids start at 1,
    // which leaves 0 for "no span".
    const std::uint32_t id = inner_->next_span_id++;
    SpanRecord r{k_span_open, id, parent, std::string(source), std::string(label), std::move(attrs)};
    if (auto ok = inner_->append(r); !ok) return std::unexpected(std::move(ok.error()));
    return id;
}

TraceResult<void> Tracer::exit(std::uint32_t span, std::string_view source) {
    if (!inner_ || inner_->finished) return {};
    // A closing record has parent 0, an empty label and no attributes; the span id ties it to its
    // opening.
    SpanRecord r{k_span_close, span, 0, std::string(source), {}, std::nullopt};
    return inner_->append(r);
}

TraceResult<void> Tracer::init(std::uint32_t span, std::string_view source, const ToolSnapshot& tool,
                               const ProgressSnapshot& progress, std::optional<MetaMap> meta) {
    return event(span, source, k_event_init, tool, progress, std::move(meta));
}

TraceResult<void> Tracer::move_point(std::uint32_t span, std::string_view source, std::uint8_t move_kind,
                                     const ToolSnapshot& tool, std::optional<ProgressSnapshot> progress,
                                     std::optional<MetaMap> meta) {
    if (!inner_ || inner_->finished) return {};
    // Built here and not through event(), which leaves the move kind empty. Both draw from the
    // same counter, so sequence numbers follow call order across the two.
    TraceEvent e{k_event_move, inner_->next_event_seq++, span, std::string(source), move_kind, tool, progress,
                 std::move(meta)};
    return inner_->append(e);
}

TraceResult<void> Tracer::event(std::uint32_t span, std::string_view source, std::uint8_t kind,
                                std::optional<ToolSnapshot> tool, std::optional<ProgressSnapshot> progress,
                                std::optional<MetaMap> meta) {
    if (!inner_ || inner_->finished) return {};
    TraceEvent e{kind, inner_->next_event_seq++, span, std::string(source), std::nullopt, tool, progress,
                 std::move(meta)};
    return inner_->append(e);
}

TraceResult<void> Tracer::finish() {
    if (!inner_ || inner_->finished) return {};
    int err = inner_->flush();
    if (!err) err = inner_->patch_count();
    if (err) return std::unexpected(TraceError{"failed to finish trace file: " + os_error_text(err)});
    // Set only once both steps succeeded, so after a failure a further call, or the destructor,
    // tries again.
    inner_->finished = true;
    return {};
}

}  // namespace kelvane::trace
