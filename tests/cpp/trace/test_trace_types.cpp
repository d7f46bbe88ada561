// The byte form of trace records: exact canonical encodings, lenient decoding checked against an
// independent MessagePack implementation, and the depth limit.
#define MSGPACK_NO_BOOST
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "trace/trace_types.hpp"

namespace test_trace_types {

using namespace kelvane::trace;

namespace {

// Turns spaced hex pairs into bytes. Digits must come in whole pairs, because the cursor moves two
// characters at a time and only skips spaces between pairs.
std::vector<std::uint8_t> hex(const char* s) {
    std::vector<std::uint8_t> out;
    for (const char* p = s; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Encodes a one-key meta map inside an otherwise empty span record and returns the bytes of the value.
std::vector<std::uint8_t> encoded_meta_value(const MetaValue& v) {
    // Source and label stay empty so that the marker searched for below can match only at the real
    // attrs field.
    MetaMap m;
    m.insert("k", v);
    SpanRecord s{k_span_open, 1, 0, "", "", m};
    auto all = encode(s).value();
    // ... "attrs" 81 a1 6b <value>
    const auto tail = hex("a5 61 74 74 72 73 81 a1 6b");
    auto it = std::search(all.begin(), all.end(), tail.begin(), tail.end());
    EXPECT_NE(it, all.end());
    // The attrs field is the last one of a span record and holds a single entry, so everything
    // behind the marker belongs to the value.
    return {it + static_cast<std::ptrdiff_t>(tail.size()), all.end()};
}

// Gives the bytes msgpack-cxx writes for a value, as the reference the encoder's own output is
// compared with.
template <class T>
std::vector<std::uint8_t> packed(const T& v) {
    msgpack::sbuffer b;
    msgpack::pack(b, v);
    return {reinterpret_cast<const std::uint8_t*>(b.data()), reinterpret_cast<const std::uint8_t*>(b.data()) + b.size()};
}

// Wraps from the inside out: depth 0 is the bare number, and each pass adds one list with a single
// element. The depth tests rely on this exact count.
MetaValue nested_lists(int depth) {
    MetaValue v = MetaValue::u32(1);
    for (int i = 0; i < depth; ++i) v = MetaValue::list({v});
    return v;
}

}  // namespace

TEST(TraceEncoding, WorkedExamples) {
    // Without attrs the record is a map of five entries, hence 0x85. The empty label is still
    // written, as a0; only an absent optional is left out.
    SpanRecord close{k_span_close, 2, 0, "x", "", std::nullopt};
    EXPECT_EQ(encode(close).value(),
              hex("85 a4 6b 69 6e 64 0b a2 69 64 02 a6 70 61 72 65 6e 74 00 a6 73 6f 75 72 63 65 a1 78 a5 6c 61 62 65 "
                  "6c a0"));
    struct Case {
        MetaValue v;
        const char* bytes;
    };
    // A value is a one-entry map from its type name to its payload. The name keeps the type that
    // the shortest integer form loses: i64 200 is written as the unsigned cc c8. -33 is the first
    // value below the one-byte negatives and needs d0, and 70000 is 0x00011170. Floats are not
    // shortened: 0.0 still takes all eight bytes.
    const Case cases[] = {
        {MetaValue::u32(5), "81 a3 55 33 32 05"},
        {MetaValue::i64(-1), "81 a3 49 36 34 ff"},
        {MetaValue::f64(1.5), "81 a3 46 36 34 cb 3f f8 00 00 00 00 00 00"},
        {MetaValue::boolean(true), "81 a4 42 6f 6f 6c c3"},
        {MetaValue::i64(200), "81 a3 49 36 34 cc c8"},
        {MetaValue::i64(-33), "81 a3 49 36 34 d0 df"},
        {MetaValue::u32(70000), "81 a3 55 33 32 ce 00 01 11 70"},
        {MetaValue::f64(0.0), "81 a3 46 36 34 cb 00 00 00 00 00 00 00 00"},
        {MetaValue::str("hi"), "81 a3 53 74 72 a2 68 69"},
        {MetaValue::list({}), "81 a4 4c 69 73 74 90"},
        {MetaValue::map({}), "81 a3 4d 61 70 80"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded_meta_value(c.v), hex(c.bytes)) << c.bytes;
}

// Texts of lengths about the few hundred bytes the encoder gathers before appending, behind prefixes
// of shifting length, and texts far past that: each record is the bytes of an independent packer.
TEST(TraceEncoding, TextsAtEveryOffsetMatchAnIndependentPacker) {
    // The source length shifts where the later texts begin, so the same label and text meet the
    // end of the gathering buffer at different offsets.
    const std::size_t sources[] = {0, 1, 7, 33, 300};
    // The values crowd towards 512 from below, since keys and headers take part of the space.
    // 31/32 and 255/256 also cross the points where the string header grows.
    const std::size_t lengths[] = {0, 31, 32, 255, 256, 400, 440, 470, 480, 490, 495, 500, 505, 511, 512, 513, 1000, 70000};
    for (const std::size_t source : sources) {
        for (const std::size_t label : lengths) {
            for (const std::size_t text : {std::size_t{0}, std::size_t{1}, std::size_t{499}, std::size_t{5000}}) {
                const std::string src(source, 's'), lab(label, 'l'), txt(text, 't');
                MetaMap attrs;
                attrs.insert("f", MetaValue::f64(-0.5));
                attrs.insert("t", MetaValue::str(txt));
                const SpanRecord r{k_span_open, 70000, 3, src, lab, attrs};

                msgpack::sbuffer b;
                msgpack::packer<msgpack::sbuffer> pk(b);
                // The expected record is written by hand, field by field, in the order the encoder
                // must follow. The count of six includes attrs, which is present here.
                pk.pack_map(6);
                pk.pack(std::string("kind")), pk.pack(std::uint32_t{k_span_open});
                pk.pack(std::string("id")), pk.pack(std::uint32_t{70000});
                pk.pack(std::string("parent")), pk.pack(std::uint32_t{3});
                pk.pack(std::string("source")), pk.pack(src);
                pk.pack(std::string("label")), pk.pack(lab);
                pk.pack(std::string("attrs")), pk.pack_map(2);
                // Each attribute is wrapped in a map naming its type. Entries go out in key order,
                // so "f" precedes "t".
                pk.pack(std::string("f")), pk.pack_map(1), pk.pack(std::string("F64")), pk.pack(-0.5);
                pk.pack(std::string("t")), pk.pack_map(1), pk.pack(std::string("Str")), pk.pack(txt);
                const auto* data = reinterpret_cast<const std::uint8_t*>(b.data());
                const std::vector<std::uint8_t> expected(data, data + b.size());

                // Appended behind what the vector already holds.
                std::vector<std::uint8_t> out{0xee};
                ASSERT_TRUE(encode_into(out, r));
                ASSERT_EQ(out.size(), expected.size() + 1) << source << " " << label << " " << text;
                EXPECT_EQ(out[0], 0xee);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1))
                    << source << " " << label << " " << text;
            }
        }
    }
}

TEST(TraceEncoding, IntegersAndTextsUseTheShortestForm) {
    // msgpack-cxx packs integers and strings in their shortest forms too: it is the oracle here.
    const std::int64_t ints[] = {0, 1, 127, 128, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
                                 std::numeric_limits<std::int64_t>::max(), -1, -32, -33, -128, -129, -32768,
                                 -32769, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::min() - 1LL,
                                 std::numeric_limits<std::int64_t>::min()};
    // The values sit on both sides of each change of form, such as 127/128 or -32/-33, where an
    // off-by-one in the choice of width would show. The fixed prefix is the wrapper naming the
    // type; only the bytes after it come from the reference packer.
    for (std::int64_t v : ints) {
        auto ours = encoded_meta_value(MetaValue::i64(v));
        auto want = hex("81 a3 49 36 34");
        auto p = packed(v);
        want.insert(want.end(), p.begin(), p.end());
        EXPECT_EQ(ours, want) << v;
    }
    // The header is one byte up to 31 bytes of text, then gains a length of 8, 16 or 32 bits;
    // 255/256 and 65535/65536 are the later edges.
    for (std::size_t n : {0u, 31u, 32u, 255u, 256u, 65535u, 65536u}) {
        std::string s(n, 'a');
        auto ours = encoded_meta_value(MetaValue::str(s));
        auto want = hex("81 a3 53 74 72");
        auto p = packed(s);
        want.insert(want.end(), p.begin(), p.end());
        EXPECT_EQ(ours, want) << n;
    }
    // Containers over 15 and over 65535 entries switch to the 16- and 32-bit headers.
    std::vector<MetaValue> items(70000, MetaValue::boolean(false));
    auto list = encoded_meta_value(MetaValue::list(items));
    // The length 70000 is 00 01 11 70 in big-endian order. Ten bytes reach as far as the 11,
    // enough to show the 32-bit header.
    EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 10), hex("81 a4 4c 69 73 74 dd 00 01 11"));
    // Sixteen is the first length that no longer fits the one-byte array header, so dc with a
    // 16-bit length follows. The eight bytes compared end at that length's high byte.
    items.resize(16);
    list = encoded_meta_value(MetaValue::list(items));
    EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 8), hex("81 a4 4c 69 73 74 dc 00"));
}

TEST(TraceEncoding, EventFieldsInDeclarationOrderAbsentOnesLeftOut) {
    // Only kind, seq, span and source are set. The map header must count the fields actually
    // written, so it is 0x84 rather than a map of eight.
    TraceEvent bare{k_event_exit, 0, 1, "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encode(bare).value()[0], 0x84);

    MetaMap meta;
    meta.insert("b", MetaValue::u32(2));
    meta.insert("a", MetaValue::u32(1));
    meta.insert("b", MetaValue::u32(3));  // replaces
    TraceEvent full{k_event_move, 300, 70000, "src", 2, ToolSnapshot{1, 2, 3, 0.5, 4, 5, 6},
                    ProgressSnapshot{7, 8, 9}, meta};
    auto bytes = encode(full).value();
    // The handle owns the decoded tree, and the references taken below point into it, so it has to
    // outlive them.
    msgpack::object_handle h = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const msgpack::object& o = h.get();
    ASSERT_EQ(o.type, msgpack::type::MAP);
    ASSERT_EQ(o.via.map.size, 8u);
    const char* keys[] = {"kind", "seq", "span", "source", "move_kind", "tool", "progress", "meta"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o.via.map.ptr[i].key.as<std::string>(), keys[i]);
    const msgpack::object& tool = o.via.map.ptr[5].val;
    ASSERT_EQ(tool.via.map.size, 7u);
    EXPECT_EQ(tool.via.map.ptr[3].key.as<std::string>(), "heading");
    EXPECT_EQ(tool.via.map.ptr[0].val.type, msgpack::type::FLOAT64);  // 1.0 stays a float 64
    // Key "a" was inserted after "b" yet comes first, so the map is written in key order and not
    // in insertion order. The repeated "b" leaves one entry holding the later value.
    const msgpack::object& m = o.via.map.ptr[7].val;
    ASSERT_EQ(m.via.map.size, 2u);
    EXPECT_EQ(m.via.map.ptr[0].key.as<std::string>(), "a");
    // The number sits one map deeper, under the type name.
    EXPECT_EQ(m.via.map.ptr[1].val.via.map.ptr[0].val.as<int>(), 3);

    // An empty meta map is not the same as no meta: it adds a fifth field whose value is 80, and
    // decoding must give back a present but empty map. Treating empty as absent would lose that
    // difference on a round trip.
    TraceEvent empty_meta = bare;
    empty_meta.meta = MetaMap{};
    auto e = encode(empty_meta).value();
    EXPECT_EQ(e[0], 0x85);
    EXPECT_EQ(std::vector<std::uint8_t>(e.end() - 6, e.end()), hex("a4 6d 65 74 61 80"));
    auto back = decode_trace_event(e);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->meta.has_value());
    EXPECT_TRUE(back->meta->empty());
    EXPECT_FALSE(decode_trace_event(encode(bare).value())->meta.has_value());
}

TEST(TraceDecoding, RoundTripsEveryFieldAndValue) {
    MetaMap inner;
    inner.insert("x", MetaValue::boolean(true));
    MetaMap meta;
    meta.insert("list", MetaValue::list({MetaValue::u32(1), MetaValue::map(inner), MetaValue::str("é")}));
    meta.insert("neg", MetaValue::i64(std::numeric_limits<std::int64_t>::min()));
    meta.insert("big", MetaValue::i64(std::numeric_limits<std::int64_t>::max()));
    meta.insert("u", MetaValue::u32(0xffffffffu));
    meta.insert("f", MetaValue::f64(-0.0));
    // Numeric fields are filled up to the limits of their types where a narrowing or a sign
    // mistake would change them. The source of 40 bytes is too long for the one-byte string
    // header.
    TraceEvent e{255, 0xffffffffu, 7, std::string(40, 'q'), 255, ToolSnapshot{1e300, -2, 3, 4, 5, 6, 7},
                 ProgressSnapshot{0xffffffffu, 0, 255}, meta};
    auto back = decode_trace_event(encode(e).value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, e);
    SpanRecord s{k_span_open, 9, 3, "src", "label \"q\"", meta};
    auto sb = decode_span_record(encode(s).value());
    ASSERT_TRUE(sb) << sb.error();
    EXPECT_EQ(*sb, s);
    // The kind can be read from the same bytes without decoding the whole record, so a reader can
    // choose the decoder first.
    EXPECT_EQ(decode_kind(encode(s).value()).value(), k_span_open);
}

TEST(TraceDecoding, AcceptsTheLenientForms) {
    // Keys by index and as bin data, float 32 and integer floats, nil optionals, unknown keys skipped.
    msgpack::sbuffer b;
    msgpack::packer<msgpack::sbuffer> pk(b);
    // The count must match the seven key and value pairs packed below, or the decoder would run
    // out of data or stop early.
    pk.pack_map(7);
    pk.pack(0), pk.pack(13);                                  // kind by index
    pk.pack_bin(3), pk.pack_bin_body("seq", 3), pk.pack(4);   // seq as bin key
    pk.pack(std::string("span")), pk.pack(-0 + 2);
    pk.pack(std::string("source")), pk.pack_bin(2), pk.pack_bin_body("ab", 2);
    pk.pack(std::string("move_kind")), pk.pack_nil();
    // The record has eight fields, indices 0 to 7. The decoder has to step over the whole array
    // and not just its header, otherwise its first element would be taken for the next key.
    pk.pack(9), pk.pack(std::vector<int>{1, 2, 3});          // index beyond the fields: skipped
    pk.pack(5);                                               // tool in array form
    // The array form has no keys, so the position picks the field: the first three are the x, y
    // and z position and the seventh is prev_z. 2^63 does not fit a signed 64-bit integer but is
    // exact as a double, so it shows that unsigned integers are converted without passing through
    // a signed one.
    pk.pack_array(7), pk.pack(3), pk.pack(1.5f), pk.pack(-4), pk.pack(0), pk.pack(0), pk.pack(0),
        pk.pack(std::uint64_t(1) << 63);
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(b.data()),
                                    reinterpret_cast<const std::uint8_t*>(b.data()) + b.size());
    auto e = decode_trace_event(bytes);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->kind, 13);
    EXPECT_EQ(e->seq, 4u);
    EXPECT_EQ(e->source, "ab");
    EXPECT_FALSE(e->move_kind.has_value());
    ASSERT_TRUE(e->tool.has_value());
    EXPECT_EQ(e->tool->pos_x, 3.0);
    EXPECT_EQ(e->tool->pos_y, 1.5);
    EXPECT_EQ(e->tool->pos_z, -4.0);
    EXPECT_EQ(e->tool->prev_z, 9223372036854775808.0);
}

TEST(TraceDecoding, DepthLimitCountsTheRecordAsLevelOne) {
    // Record (1), attrs (2), then lists: a value of n nested lists reaches level 2 + n.  The wrapping
    // map of each MetaValue is not a level.  The encoder refuses what the decoder would refuse.
    const std::vector<std::uint8_t> list_level = {0x81, 0xa4, 'L', 'i', 's', 't', 0x91};
    // 1021 lists reach level 1023 and pass; 1022 reach level 1024 and are refused.
    for (int lists : {1021, 1022}) {
        MetaMap m;
        m.insert("deep", nested_lists(lists));
        SpanRecord s{k_span_open, 1, 0, "s", "l", m};
        auto encoded = encode(s);
        if (lists == 1021) {
            ASSERT_TRUE(encoded) << encoded.error();
            auto r = decode_span_record(*encoded);
            EXPECT_TRUE(r) << r.error();
            // One list more, spliced in by hand: the decoder stops at it.
            std::vector<std::uint8_t> deeper = *encoded;
            // The search stops at the outermost list. Inserting another level in front of it makes
            // the old chain the element of the new list, so the record stays well formed and only
            // its depth changes.
            auto at = std::search(deeper.begin(), deeper.end(), list_level.begin(), list_level.end());
            ASSERT_NE(at, deeper.end());
            deeper.insert(at, list_level.begin(), list_level.end());
            EXPECT_EQ(decode_kind(deeper).value(), k_span_open);  // the peek lets it through
            auto d = decode_span_record(deeper);
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error(), "depth limit exceeded");
        } else {
            ASSERT_FALSE(encoded);
            EXPECT_EQ(encoded.error(), "depth limit exceeded");
        }
    }
    // Maps count as lists do, in events' `meta` as in spans' `attrs`.
    for (int maps : {1021, 1022}) {
        MetaValue v = MetaValue::boolean(true);
        // Each pass puts the value so far under a key of a new map. The outer meta map is level 2,
        // just as attrs is, so the same two counts straddle the limit.
        for (int i = 0; i < maps; ++i) {
            MetaMap inner;
            inner.insert("k", v);
            v = MetaValue::map(std::move(inner));
        }
        MetaMap meta;
        meta.insert("deep", v);
        TraceEvent e{k_event_move, 0, 0, "s", 1, std::nullopt, std::nullopt, meta};
        auto encoded = encode(e);
        EXPECT_EQ(encoded.has_value(), maps == 1021);
        if (encoded) {
            EXPECT_TRUE(decode_trace_event(*encoded));
        }
    }
    // The kind peek skips everything but `kind` as plain MessagePack, where every array and map is a
    // level (a MetaValue's wrapper too): it stops at twice the depth.
    for (int arrays : {2046, 2047}) {
        // The kind comes first, yet the peek still walks the rest of the record, which is how the
        // deep value under "x" can make it fail. The record map is level 1, so 2046 arrays reach
        // level 2047 and pass, while 2047 reach 2048 and are refused.
        std::vector<std::uint8_t> rec = {0x82, 0xa4, 'k', 'i', 'n', 'd', 0x0b, 0xa1, 'x'};
        // Each 0x91 opens an array of one element; the zero pushed afterwards closes the chain as
        // the innermost element.
        rec.insert(rec.end(), static_cast<std::size_t>(arrays), 0x91);
        rec.push_back(0x00);
        auto k = decode_kind(rec);
        if (arrays == 2046) {
            EXPECT_EQ(k.value(), 11);
        } else {
            ASSERT_FALSE(k);
            EXPECT_EQ(k.error(), "depth limit exceeded");
        }
    }
}

TEST(TraceDecoding, Utf8Validation) {
    // These cover sequences of one to four bytes; the last is U+10FFFF, the highest code point
    // there is.
    const char* good[] = {"", "ascii only, long enough for the word path", "é", "€", "𝄞", "\xf4\x8f\xbf\xbf"};
    for (const char* s : good)
        EXPECT_TRUE(is_valid_utf8({reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)})) << s;
    // In order: a continuation byte without a lead, overlong forms of two and three bytes, a
    // surrogate, a code point above U+10FFFF, a lead byte that is never valid, a sequence cut off
    // by the end of the text, and a bad byte right after eight ASCII ones, where a check that
    // takes eight bytes at once must still look at the remainder.
    const char* bad[] = {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                         "abc\xe2\x82", "abcdefgh\xff"};
    for (const char* s : bad)
        EXPECT_FALSE(is_valid_utf8({reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)})) << s;
}

}  // namespace test_trace_types
