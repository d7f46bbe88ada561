// The trace writer, checked byte by byte and through the reader core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trace/trace_file.hpp"
#include "trace/tracer.hpp"

namespace test_tracer {

using namespace kelvane::trace;

namespace {

// Tests the trace writer from two sides: the exact bytes it leaves on disk, and what the reader
// makes of those bytes. The fixture gives each test its own scratch directory. A typical test
// opens a Tracer there, writes spans and events, ends it by finish or by leaving the scope, and
// only then reads the file back, since records are buffered and the header's count is settled at
// the end. The last test needs no writer and feeds hand-made headers and length prefixes to the
// parser.
std::vector<std::uint8_t> slurp(const std::string& path) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, so a comparison with a trace fails in the
    // ordinary way: even an empty trace has 12 bytes.
    if (!f) return out;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

std::uint32_t count_at_8(const std::vector<std::uint8_t>& b) {
    // Little-endian count at offset 8; the caller must have checked for 12 bytes. The top byte is
    // cast before its shift because a uint8_t promotes to int, and 0x80 << 24 does not fit a
    // signed 32-bit int.
    return b[8] | b[9] << 8 | b[10] << 16 | static_cast<std::uint32_t>(b[11]) << 24;
}

class TracerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kelvane_tracer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

const ToolSnapshot k_tool{1, 2, 3, 0.25, 0.5, 1.5, 2.5};

// The trace that the assembly layer writes: a root span, a producer span, init, moves, exit.
void write_standard_trace(Tracer& t) {
    MetaMap attrs;
    attrs.insert("tool_diameter", MetaValue::f64(6.0));
    attrs.insert("passes", MetaValue::u32(2));
    // On a fresh tracer root becomes 1 and step becomes 2; parent 0 marks a top-level span. The
    // whole helper writes 8 records: two opens, four events and two closes. Changing any of them
    // changes the bytes compared with the committed fixture.
    const std::uint32_t root = t.enter(0, "workplan", "Standalone", attrs).value();
    const std::uint32_t step = t.enter(root, "helix", "Helix entry").value();
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(t.init(step, "helix", k_tool, ProgressSnapshot{0, 0, 0}));
    MetaMap meta;
    meta.insert("note", MetaValue::str("first \"move\""));
    meta.insert("path", MetaValue::list({MetaValue::i64(-5), MetaValue::boolean(true)}));
    ASSERT_TRUE(t.move_point(step, "helix", 2, ToolSnapshot{4, 5, -1, 0, 1, 2, 3}, std::nullopt, meta));
    ASSERT_TRUE(t.move_point(step, "helix", 0, ToolSnapshot{6, 7, -1, 0, 4, 5, -1}, ProgressSnapshot{1, 12, 3}));
    ASSERT_TRUE(t.event(step, "helix", k_event_exit, ToolSnapshot{6, 7, 5, 0, 6, 7, -1}));
    // The inner span closes before its parent.
    ASSERT_TRUE(t.exit(step, "helix"));
    ASSERT_TRUE(t.exit(root, "workplan"));
}

}  // namespace

TEST_F(TracerTest, EmptyTraceIsTheTwelveByteHeader) {
    auto t = Tracer::open(path("empty.bin"));
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE(t->finish());
    ASSERT_TRUE(t->finish());  // a second finish changes nothing
    // Magic, version 3 as two little-endian bytes, two zero bytes, then a four-byte count of 0.
    const std::vector<std::uint8_t> want = {'K', 'L', 'V', 'N', 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(slurp(path("empty.bin")), want);
}

TEST_F(TracerTest, SpanIdsAndEventSequenceNumbers) {
    {
        auto t = Tracer::open(path("ids.bin")).value();
        EXPECT_EQ(t.enter(0, "workplan", "Standalone").value(), 1u);
        ASSERT_TRUE(t.init(1, "a", k_tool, ProgressSnapshot{}));
        ASSERT_TRUE(t.exit(1, "workplan"));
        // Span 1 is already closed, yet the writer still takes events and child spans for it: it
        // does not check the state of the span.
        ASSERT_TRUE(t.move_point(1, "a", 3, k_tool));
        EXPECT_EQ(t.enter(1, "b", "c").value(), 2u);
        ASSERT_TRUE(t.event(2, "a", k_event_resume));
        // Opens, closes and events all count: enter, init, exit, move, enter, event.
        EXPECT_EQ(t.record_count(), 6u);
        ASSERT_TRUE(t.finish());
        // Calls after finish do nothing.
        EXPECT_EQ(t.enter(0, "late", "late").value(), 0u);
    }
    auto data = read_trace_file(path("ids.bin")).value();
    // Still 6, so the enter after finish left no record behind.
    ASSERT_EQ(data.count, 6u);
    ASSERT_EQ(data.records.size(), 6u);
    auto close = decode_span_record(data.record(2)).value();
    // A close record carries the id and name, with parent 0, an empty label and no attributes.
    EXPECT_EQ(close, (SpanRecord{k_span_close, 1, 0, "workplan", "", std::nullopt}));
    // Sequence numbers count events alone, not records: records 1, 3 and 5 hold events 0, 1 and 2.
    EXPECT_EQ(decode_trace_event(data.record(1))->seq, 0u);
    auto mv = decode_trace_event(data.record(3)).value();
    EXPECT_EQ(mv.seq, 1u);
    EXPECT_EQ(mv.move_kind, 3);
    EXPECT_EQ(mv.tool, k_tool);
    EXPECT_FALSE(mv.progress.has_value());  // progress only when given
    auto ev = decode_trace_event(data.record(5)).value();
    EXPECT_EQ(ev.seq, 2u);
    EXPECT_EQ(ev.kind, k_event_resume);
    EXPECT_FALSE(ev.move_kind.has_value());
    EXPECT_FALSE(ev.tool.has_value());
}

TEST_F(TracerTest, WriterToReaderRoundTrip) {
    {
        auto t = Tracer::open(path("std.bin")).value();
        write_standard_trace(t);
        ASSERT_TRUE(t.finish());
    }
    auto trace = read_trace(path("std.bin"));
    ASSERT_TRUE(trace) << trace.error().message;
    EXPECT_EQ(trace->version, 3);
    ASSERT_EQ(trace->spans.size(), 2u);
    EXPECT_EQ(trace->spans[0].label, "Standalone");
    // "passes" was inserted second but comes back first, so entries do not keep insertion order.
    EXPECT_EQ(trace->spans[0].attrs->entries()[0].first, "passes");
    // This is a span id, counted from 1, while span_children and span_events below are indexed
    // from 0. The step span is thus id 2 but index 1, and its parent, id 1, is index 0.
    EXPECT_EQ(trace->spans[1].parent, 1u);
    ASSERT_EQ(trace->events.size(), 4u);
    EXPECT_EQ(trace->events[1].meta->find("note")->value, MetaValue::str("first \"move\"").value);
    EXPECT_EQ(trace->events[2].progress, (ProgressSnapshot{1, 12, 3}));
    EXPECT_EQ(trace->span_children[0], std::vector<std::uint32_t>{1});
    // All four events were written under the step span, so the root's list stays empty.
    EXPECT_EQ(trace->span_events[1], (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(trace->span_events[0].empty());
}

// The same trace is kept as a fixture that the Python reader's tests read.
TEST_F(TracerTest, MatchesTheCommittedFixture) {
    {
        auto t = Tracer::open(path("std.bin")).value();
        write_standard_trace(t);
        ASSERT_TRUE(t.finish());
    }
    const std::string fixture = std::string(KELVANE_TEST_DATA_DIR) + "/trace/standard.bin";
    // Setting the variable, to any value, overwrites the fixture with this run's output, and the
    // comparison below then checks the copy. Regenerate only for an intended format change, as the
    // Python tests read the same file.
    if (std::getenv("KELVANE_REGENERATE_FIXTURES")) {
        std::string cmd = "cp '" + path("std.bin") + "' '" + fixture + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    EXPECT_EQ(slurp(path("std.bin")), slurp(fixture));
}

TEST_F(TracerTest, ExistingFileIsTruncated) {
    {
        FILE* f = std::fopen(path("old.bin").c_str(), "wb");
        // Longer than the 12-byte header, so leftovers would show in the size if open did not
        // truncate.
        std::string junk(20000, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    auto t = Tracer::open(path("old.bin")).value();
    ASSERT_TRUE(t.finish());
    EXPECT_EQ(slurp(path("old.bin")).size(), 12u);
}

TEST_F(TracerTest, ReleaseWithoutFinishPatchesTheCount) {
    {
        // No finish call: the count has to be written when the tracer goes out of scope at the
        // closing brace.
        auto t = Tracer::open(path("unfinished.bin")).value();
        ASSERT_TRUE(t.enter(0, "a", "b"));
        ASSERT_TRUE(t.init(1, "a", k_tool, ProgressSnapshot{}));
        ASSERT_TRUE(t.exit(1, "a"));
    }
    auto bytes = slurp(path("unfinished.bin"));
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(count_at_8(bytes), 3u);
    EXPECT_EQ(read_trace(path("unfinished.bin"))->spans.size(), 1u);
}

TEST_F(TracerTest, RecordsLargerThanTheBufferGoStraightToTheFile) {
    std::vector<MetaValue> many;
    // 14 bytes a value: somewhat over one and a third buffers.
    for (std::size_t i = 0; i < k_trace_buffer_size / 10; ++i) many.push_back(MetaValue::f64(static_cast<double>(i)));
    MetaMap meta;
    meta.insert("values", MetaValue::list(many));
    {
        auto t = Tracer::open(path("big.bin")).value();
        ASSERT_TRUE(t.enter(0, "a", "small"));
        ASSERT_TRUE(t.event(1, "a", k_event_exit, std::nullopt, std::nullopt, meta));
        // The small spans on either side pin the order: the buffered one must reach the file
        // before the large record, and buffering must work again afterwards.
        ASSERT_TRUE(t.enter(0, "a", "after"));
        ASSERT_TRUE(t.finish());
    }
    auto trace = read_trace(path("big.bin"));
    ASSERT_TRUE(trace) << trace.error().message;
    ASSERT_EQ(trace->events.size(), 1u);
    EXPECT_EQ(trace->events[0].meta, meta);
    // Neither span was closed; the reader lists them all the same.
    ASSERT_EQ(trace->spans.size(), 2u);
    EXPECT_EQ(trace->spans[1].label, "after");
}

// Records of changing length, so that the buffer fills at every offset of a record, past several
// buffers: the file must be the header and each record's length and encoding in order, as encoded
// one by one.
TEST_F(TracerTest, BytesAcrossBufferBoundariesAreTheRecordsInOrder) {
    // The count bytes stay zero until the loop has settled how many records there are.
    std::vector<std::uint8_t> expected(k_trace_header_size, 0);
    const std::uint8_t magic[] = {'K', 'L', 'V', 'N', k_trace_version & 0xff, k_trace_version >> 8};
    std::copy(std::begin(magic), std::end(magic), expected.begin());
    const auto append = [&](const std::vector<std::uint8_t>& record) {
        const auto n = static_cast<std::uint32_t>(record.size());
        // Length prefix, low byte first: a 300-byte record starts 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        expected.insert(expected.end(), record.begin(), record.end());
    };
    std::uint32_t records = 0;
    {
        auto t = Tracer::open(path("many.bin")).value();
        ASSERT_EQ(t.enter(0, "workplan", "Standalone").value(), 1u);
        append(encode(SpanRecord{k_span_open, 1, 0, "workplan", "Standalone", std::nullopt}).value());
        ++records;
        std::uint32_t seq = 0;
        // The loop is bounded by bytes, not by records, so it still crosses three buffers if the
        // encoding or buffer size changes. seq starts at 0 because the span open before it takes
        // no sequence number.
        for (std::uint32_t i = 0; expected.size() < 3 * k_trace_buffer_size + 777; ++i, ++seq, ++records) {
            std::optional<MetaMap> meta;
            // Metadata comes every seventh record and progress is left out every fifth, so the mix
            // varies: i = 3 has both, i = 10 has metadata only, i = 5 has neither. The text length
            // varies too: 10 at i = 10, but 5 at i = 66.
            if (i % 7 == 3) {
                meta.emplace();
                meta->insert("n", MetaValue::str(std::string(i % 61, 'x')));
            }
            // Includes a value beyond float range and negative zeros, which compare equal to 0 as
            // numbers but differ in their bytes.
            const ToolSnapshot tool{i * 0.5, -1.0 * i, 1e300, 0.25 * (i % 9), 0, -0.0, i * 1e-7};
            const std::optional<ProgressSnapshot> progress =
                i % 5 == 0 ? std::nullopt : std::optional(ProgressSnapshot{i, i * 300, static_cast<std::uint8_t>(i % 3)});
            const auto kind = static_cast<std::uint8_t>(i % 3);
            ASSERT_TRUE(t.move_point(1, "toroidal_clear", kind, tool, progress, meta));
            append(encode(TraceEvent{k_event_move, seq, 1, "toroidal_clear", kind, tool, progress, meta}).value());
        }
        ASSERT_TRUE(t.exit(1, "workplan"));
        append(encode(SpanRecord{k_span_close, 1, 0, "workplan", {}, std::nullopt}).value());
        ++records;
        ASSERT_TRUE(t.finish());
    }
    // Fills in the count at offset 8, as the writer does when it ends the file.
    for (int i = 0; i < 4; ++i) expected[8 + i] = static_cast<std::uint8_t>(records >> (8 * i));
    const auto bytes = slurp(path("many.bin"));
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
}

TEST_F(TracerTest, FailuresAreErrorValues) {
    // Open does not create missing parent directories.
    auto missing = Tracer::open(path("no/such/dir/t.bin"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "failed to create trace file: No such file or directory (os error 2)");

    // /dev/full accepts the open and fails every write with ENOSPC.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto t = Tracer::open("/dev/full");
    ASSERT_TRUE(t);
    // A quarter of the buffer size in values at 7 bytes each is about 1.75 buffers, so this record
    // cannot wait in the buffer and its write error surfaces at once.
    std::vector<MetaValue> many(k_trace_buffer_size / 4, MetaValue::boolean(true));  // 7 bytes a value
    MetaMap meta;
    meta.insert("v", MetaValue::list(many));
    auto big = t->event(0, "a", k_event_exit, std::nullopt, std::nullopt, meta);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "failed to write trace record: No space left on device (os error 28)");
    // A record that failed to write is not counted.
    EXPECT_EQ(t->record_count(), 0u);
    ASSERT_TRUE(t->enter(0, "a", "b"));  // fits the buffer: fails only when flushed
    auto fin = t->finish();
    ASSERT_FALSE(fin);
    EXPECT_EQ(fin.error().message, "failed to finish trace file: No space left on device (os error 28)");

    // Metadata nested as deep as the reader refuses is an encoding failure: nothing is written.
    {
        MetaValue v = MetaValue::u32(1);
        // Each pass wraps the previous value in a one-element list, ending with 1022 lists around
        // the number.
        for (int i = 0; i < 1022; ++i) v = MetaValue::list({v});
        MetaMap deep;
        deep.insert("deep", v);
        auto d = Tracer::open(path("deep.bin")).value();
        auto refused = d.enter(0, "a", "b", deep);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "failed to serialize trace record: depth limit exceeded");
        auto ev = d.event(0, "a", k_event_exit, std::nullopt, std::nullopt, deep);
        ASSERT_FALSE(ev);
        EXPECT_EQ(ev.error().message, "failed to serialize trace record: depth limit exceeded");
        EXPECT_EQ(d.record_count(), 0u);
        ASSERT_TRUE(d.finish());
        EXPECT_EQ(slurp(path("deep.bin")).size(), 12u);  // the header alone
    }

    // A disabled tracer does nothing.
    Tracer off;
    EXPECT_FALSE(off.enabled());
    // Success with id 0, the same value that marks a top-level parent, so callers can pass it on
    // without first asking whether tracing is enabled.
    EXPECT_EQ(off.enter(0, "a", "b").value(), 0u);
    EXPECT_TRUE(off.finish());
}

TEST(TraceReader, HeaderAndLengthChecksBeforeAnyReservation) {
    // Takes ints so that characters and values such as 0xff can share one list without narrowing
    // errors.
    auto bytes = [](std::initializer_list<int> b) {
        std::vector<std::uint8_t> v;
        for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
        return v;
    };
    struct Case {
        std::vector<std::uint8_t> data;
        const char* message;
    };
    const Case cases[] = {
        {bytes({'K', 'L', 'V'}), "failed to fill whole buffer"},
        {bytes({80, 75, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}), "bad trace magic: [80, 75, 3, 4]"},
        {bytes({'K', 'L', 'V', 'N', 3, 0, 0, 0, 0, 0, 0}), "failed to fill whole buffer"},
        // count 0xFFFFFFFF, no records
        {bytes({'K', 'L', 'V', 'N', 3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), "failed to fill whole buffer"},
        // one record of length 0xFFFFFFFF with two bytes present
        {bytes({'K', 'L', 'V', 'N', 3, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x80, 0x80}),
         "failed to fill whole buffer"},
        // the length prefix itself cut short
        {bytes({'K', 'L', 'V', 'N', 3, 0, 0, 0, 1, 0, 0, 0, 5, 0}), "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        auto r = parse_trace_bytes(c.data);
        ASSERT_FALSE(r);
        // Even the bad magic is reported with kind Os, like the short reads.
        EXPECT_EQ(r.error(), (TraceReadError{TraceReadError::Kind::Os, c.message}));
    }
    // Parsing is lenient here: version 7, nonzero bytes at offsets 6 and 7, a zero-length record
    // and two trailing bytes are all accepted.
    auto ok = parse_trace_bytes(bytes({'K', 'L', 'V', 'N', 7, 0, 0xab, 0xcd, 1, 0, 0, 0, 0, 0, 0, 0, 9, 9}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->version, 7);
    ASSERT_EQ(ok->records.size(), 1u);
    EXPECT_EQ(ok->records[0].length, 0u);
    // The empty record fails only at this later stage, where decoding wants at least a msgpack
    // marker byte.
    EXPECT_EQ(decode_trace(*ok).error().message,
              "msgpack decode failed: IO error while reading marker: failed to fill whole buffer");
}

}  // namespace test_tracer
