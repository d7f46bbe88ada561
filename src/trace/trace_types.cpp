/*
 * Writes trace events and spans as MessagePack maps and reads them back, with metadata held as
 * tagged values in key-sorted maps. Packer gathers output in a fixed stage and must be flushed by
 * finish; Decoder moves one cursor over the input and keeps the first error it meets. Both count
 * nesting levels the same way against k_decode_depth_limit, so a change to the level arithmetic on
 * one side needs the same change on the other. Field and variant names are matched by position as
 * well as by text, which ties the name arrays to the switches that use them.
 */
#include "trace/trace_types.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "lib/float_format.hpp"

namespace kelvane::trace {

// ---- MetaValue -----------------------------------------------------------------------------

MetaValue MetaValue::f64(double v) { return make<F64>(v); }
MetaValue MetaValue::i64(std::int64_t v) { return make<I64>(v); }
MetaValue MetaValue::u32(std::uint32_t v) { return make<U32>(v); }
MetaValue MetaValue::boolean(bool v) { return make<Bool>(v); }
MetaValue MetaValue::str(std::string v) { return make<Str>(std::move(v)); }
MetaValue MetaValue::list(std::vector<MetaValue> v) { return make<List>(std::move(v)); }
MetaValue MetaValue::map(MetaMap v) { return make<Map>(std::move(v)); }

// ---- MetaMap -------------------------------------------------------------------------------

void MetaMap::insert(std::string key, MetaValue value) {
    // Keys usually arrive in ascending order: append without a search.
    if (entries_.empty() || entries_.back().first < key) {
        // Safe for the order only because the new key is strictly greater than the last one; an
        // equal key must go on to the search below.
        entries_.emplace_back(std::move(key), std::move(value));
        return;
    }
    // Finds the first entry not less than the key, which is either the entry to overwrite or the
    // place to insert. With "a" and "c" present, "b" lands before "c"; a second "a" replaces the
    // first value.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != entries_.end() && it->first == key)
        it->second = std::move(value);
    else
        entries_.emplace(it, std::move(key), std::move(value));
}

// Relies on the ascending order that insert keeps. The pointer is into the entry vector, so a
// later insert may invalidate it.
const MetaValue* MetaMap::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

// ---- UTF-8 ---------------------------------------------------------------------------------

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        if (end - p >= 8) {
            // memcpy allows a load from any address. The mask picks the top bit of each byte, so
            // zero means that all eight are ASCII, whatever the byte order.
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const std::uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // `n` is the number of continuation bytes, and `cp` starts with the payload bits of the
        // lead byte.
        int n;
        std::uint32_t cp;
        // Leads 0xc0 and 0xc1 could only encode values below 0x80, which need one byte, and leads
        // above 0xf4 would pass U+10FFFF. Stray continuation bytes fall to the last branch.
        if (c >= 0xc2 && c <= 0xdf) n = 1, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) n = 2, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) n = 3, cp = c & 0x07;
        else return false;
        // The sequence takes n + 1 bytes, so having exactly n left is already too short.
        if (end - p <= n) return false;
        // Each continuation byte adds six bits: for E2 82 AC `cp` goes 0x2, 0x82, 0x20AC.
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // Refuses overlong forms (E0 80 80 would give 0), values past U+10FFFF and the surrogates
        // D800 to DFFF. Two-byte forms need no test here because the lead range already excludes
        // overlong ones.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += n + 1;
    }
    return true;
}

// ---- encoding ------------------------------------------------------------------------------

namespace {

// Bytes gather in a small stage and reach `out` a stage at a time (and at flush); a string longer
// than the room left goes to `out` directly after the stage.
class Packer {
public:
    // Keeps a reference to `out`, which must outlive the packer. There is no flush on destruction:
    // without finish the staged tail is lost.
    explicit Packer(std::vector<std::uint8_t>& out) : out_(out) {}
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    void byte(std::uint8_t b) {
        room(1);
        stage_[used_++] = b;
    }
    // Writes the most significant byte first, as MessagePack requires: a 16-bit 0x0102 becomes 01
    // 02. Callers pass unsigned types, so the shift brings in no sign bits.
    template <class T>
    void be(T v) {
        room(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i)
            stage_[used_++] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
    }
    void flush() {
        out_.insert(out_.end(), stage_, stage_ + used_);
        used_ = 0;
    }
    // Picks the shortest form that holds the value: 127 takes one byte, 200 becomes cc c8 and 300
    // becomes cd 01 2c.
    void uint(std::uint64_t v) {
        if (v <= 0x7f) byte(static_cast<std::uint8_t>(v));
        else if (v <= 0xff) byte(0xcc), byte(static_cast<std::uint8_t>(v));
        else if (v <= 0xffff) byte(0xcd), be(static_cast<std::uint16_t>(v));
        else if (v <= 0xffffffffu) byte(0xce), be(static_cast<std::uint32_t>(v));
        else byte(0xcf), be(v);
    }
    void sint(std::int64_t v) {
        // Non-negative values use the unsigned forms, so an I64 of 5 and a U32 of 5 have the same
        // bytes. Only the variant name around them tells them apart.
        if (v >= 0) return uint(static_cast<std::uint64_t>(v));
        // From -32 to -1 the value's own byte is the marker (e0 to ff). Below that come the sized
        // forms: -100 is d0 9c.
        if (v >= -32) byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
        else if (v >= -128) byte(0xd0), byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
        else if (v >= -32768) byte(0xd1), be(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
        else if (v >= std::numeric_limits<std::int32_t>::min())
            byte(0xd2), be(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        else byte(0xd3), be(static_cast<std::uint64_t>(v));
    }
    // Writes the bit pattern unchanged, so NaN payloads and negative zero survive, at nine bytes
    // for any value.
    void f64(double v) { byte(0xcb), be(std::bit_cast<std::uint64_t>(v)); }
    void boolean(bool v) { byte(v ? 0xc3 : 0xc2); }
    void str(std::string_view s) {
        const std::size_t n = s.size();
        // The short form keeps the length in the marker's low five bits, hence the limit of 31: a
        // three-byte string starts with a3.
        if (n <= 31) byte(static_cast<std::uint8_t>(0xa0 | n));
        else if (n <= 0xff) byte(0xd9), byte(static_cast<std::uint8_t>(n));
        else if (n <= 0xffff) byte(0xda), be(static_cast<std::uint16_t>(n));
        else byte(0xdb), be(static_cast<std::uint32_t>(n));
        // Tested after the length head was written, since that head may itself have flushed the
        // stage and changed the room left.
        if (n <= k_stage - used_) {
            std::memcpy(stage_ + used_, s.data(), n);
            used_ += n;
            return;
        }
        // The staged bytes come before the string, so they must reach `out` first or the record
        // would be out of order.
        flush();
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void array_header(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }
    void map_header(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }

    // `level` counts nesting as the decoder does (the record's map is level 1, the wrapping map of a
    // MetaValue is no level): a value the decoder would refuse is not written.
    void meta_value(const MetaValue& v, int level) {
        // Indexed by the variant's alternative, so the order must match MetaValue's alternatives
        // and k_variant_names, from which the decoder takes the same index.
        static constexpr std::string_view names[] = {"F64", "I64", "U32", "Bool", "Str", "List", "Map"};
        // Once the limit has been hit the record is lost anyway, so deeper calls stop writing.
        if (too_deep_) return;
        // A value is a one-entry map from variant name to payload: an F64 becomes {"F64": number}.
        map_header(1);
        str(names[v.value.index()]);
        switch (v.kind()) {
            case MetaValue::F64: f64(std::get<MetaValue::F64>(v.value)); break;
            case MetaValue::I64: sint(std::get<MetaValue::I64>(v.value)); break;
            case MetaValue::U32: uint(std::get<MetaValue::U32>(v.value)); break;
            case MetaValue::Bool: boolean(std::get<MetaValue::Bool>(v.value)); break;
            case MetaValue::Str: str(std::get<MetaValue::Str>(v.value)); break;
            case MetaValue::List: {
                const auto& l = std::get<MetaValue::List>(v.value);
                // Elements sit one level below the list's own surroundings. The wrapping map adds
                // nothing, as in Decoder::meta_value.
                if (!enter(level + 1)) return;
                array_header(l.size());
                for (const auto& e : l) meta_value(e, level + 1);
                break;
            }
            case MetaValue::Map: meta_map(std::get<MetaValue::Map>(v.value), level + 1); break;
        }
    }
    // Here `level` is that of the map itself, already raised by the caller, whereas meta_value
    // takes the level of its container. Entries are written in MetaMap's order, which is ascending
    // by key.
    void meta_map(const MetaMap& m, int level) {
        if (!enter(level)) return;
        map_header(m.size());
        for (const auto& [k, v] : m) {
            str(k);
            meta_value(v, level);
            if (too_deep_) return;
        }
    }
    bool too_deep() const { return too_deep_; }
    void tool(const ToolSnapshot& t) {
        // The header must state exactly the number of pairs that follow, or the reader would take
        // later bytes for missing entries.
        map_header(7);
        str("pos_x"), f64(t.pos_x);
        str("pos_y"), f64(t.pos_y);
        str("pos_z"), f64(t.pos_z);
        str("heading"), f64(t.heading);
        str("prev_x"), f64(t.prev_x);
        str("prev_y"), f64(t.prev_y);
        str("prev_z"), f64(t.prev_z);
    }
    void progress(const ProgressSnapshot& p) {
        map_header(3);
        str("step_idx"), uint(p.step_idx);
        str("ops_len"), uint(p.ops_len);
        str("status"), uint(p.status);
    }

private:
    static constexpr std::size_t k_stage = 512;

    // Only ever asked for a few bytes (at most the eight of a 64-bit value), far below the stage
    // size, so one flush is enough to make room.
    void room(std::size_t n) {
        if (k_stage - used_ < n) flush();
    }
    // The flag is never cleared, so one value that is too deep fails the whole record when finish
    // looks at it.
    bool enter(int level) {
        if (level >= k_decode_depth_limit) too_deep_ = true;
        return !too_deep_;
    }
    // Up to 15 entries the count shares the marker byte: six map entries give 0x86. Above that a
    // 16-bit or 32-bit count follows the marker.
    void header(std::size_t n, std::uint8_t fix, std::uint8_t m16, std::uint8_t m32) {
        if (n <= 15) byte(static_cast<std::uint8_t>(fix | n));
        else if (n <= 0xffff) byte(m16), be(static_cast<std::uint16_t>(n));
        else byte(m32), be(static_cast<std::uint32_t>(n));
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t stage_[k_stage];
    std::size_t used_ = 0;
    bool too_deep_ = false;
};

// The flush comes before the depth check, so on failure `out` holds a partial record after its
// earlier content. A caller of encode_into must cut it back or drop it.
EncodeResult<void> finish(Packer& p) {
    p.flush();
    if (p.too_deep()) return std::unexpected(std::string("depth limit exceeded"));
    return {};
}

}  // namespace

EncodeResult<void> encode_into(std::vector<std::uint8_t>& out, const TraceEvent& e) {
    Packer p(out);
    // Absent optional fields are left out, not written as nil, so the count follows the
    // has_value() flags. An event with only a tool and metadata has 4 + 2 = 6 entries.
    p.map_header(4u + e.move_kind.has_value() + e.tool.has_value() + e.progress.has_value() + e.meta.has_value());
    p.str("kind"), p.uint(e.kind);
    p.str("seq"), p.uint(e.seq);
    p.str("span"), p.uint(e.span);
    p.str("source"), p.str(e.source);
    if (e.move_kind) p.str("move_kind"), p.uint(*e.move_kind);
    if (e.tool) p.str("tool"), p.tool(*e.tool);
    if (e.progress) p.str("progress"), p.progress(*e.progress);
    // The record's own map is level 1, so the metadata map inside it starts at 2.
    if (e.meta) p.str("meta"), p.meta_map(*e.meta, 2);
    return finish(p);
}

EncodeResult<void> encode_into(std::vector<std::uint8_t>& out, const SpanRecord& s) {
    Packer p(out);
    // The five fixed fields are written even when empty; only `attrs` is optional and changes the
    // count to 6.
    p.map_header(5u + s.attrs.has_value());
    p.str("kind"), p.uint(s.kind);
    p.str("id"), p.uint(s.id);
    p.str("parent"), p.uint(s.parent);
    p.str("source"), p.str(s.source);
    p.str("label"), p.str(s.label);
    if (s.attrs) p.str("attrs"), p.meta_map(*s.attrs, 2);
    return finish(p);
}

// Starts from an empty vector, so the partial bytes of a failed record vanish with it and the
// caller sees only the error.
EncodeResult<std::vector<std::uint8_t>> encode(const TraceEvent& e) {
    std::vector<std::uint8_t> out;
    if (auto r = encode_into(out, e); !r) return std::unexpected(r.error());
    return out;
}

EncodeResult<std::vector<std::uint8_t>> encode(const SpanRecord& s) {
    std::vector<std::uint8_t> out;
    if (auto r = encode_into(out, s); !r) return std::unexpected(r.error());
    return out;
}

// ---- decoding ------------------------------------------------------------------------------

namespace {

enum class Type : std::uint8_t { Nil, Bool, UInt, NegInt, Float, Str, Bin, Array, Map, Ext };

// One MessagePack item's head: scalars complete, strings and bins with their bytes, containers with
// their entry counts (the entries follow).
struct Head {
    // `type` says which of the other fields holds the value. `data` points into the decoder's
    // input, so a Head is useful only while those bytes live.
    Type type;
    bool b = false;
    std::uint64_t u = 0;  // UInt
    std::int64_t i = 0;   // NegInt (always < 0)
    double f = 0;
    std::uint32_t len = 0;  // Str/Bin/Ext bytes, Array elements, Map entries
    const std::uint8_t* data = nullptr;
};

std::string quote_debug(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// The unexpected item of an "invalid type"/"invalid value" message.
std::string describe(const Head& h) {
    char buf[48];
    switch (h.type) {
        case Type::Nil: return "unit value";
        case Type::Bool: return h.b ? "boolean `true`" : "boolean `false`";
        case Type::UInt:
            std::snprintf(buf, sizeof buf, "integer `%llu`", static_cast<unsigned long long>(h.u));
            return buf;
        case Type::NegInt:
            std::snprintf(buf, sizeof buf, "integer `%lld`", static_cast<long long>(h.i));
            return buf;
        case Type::Float: return "floating point `" + format_float_repr(h.f) + "`";
        case Type::Str: {
            std::span<const std::uint8_t> bytes(h.data, h.len);
            // A string that is not UTF-8 is shown as a byte array, so no broken text gets into an
            // error message.
            if (!is_valid_utf8(bytes)) return "byte array";
            return "string " + quote_debug({reinterpret_cast<const char*>(h.data), h.len});
        }
        case Type::Bin: return "byte array";
        case Type::Array: return "sequence";
        case Type::Map: return "map";
        case Type::Ext: return "extension";
    }
    return "value";
}

// The position is the variant index that meta_value switches on, so the order must follow
// MetaValue's enumerators.
constexpr std::array<std::string_view, 7> k_variant_names = {"F64", "I64", "U32", "Bool", "Str", "List", "Map"};

// Reads forward only, one item head at a time. The reading methods return false on failure, after
// which the cursor may stand inside an item; decoding must stop there and report error().
class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    const std::string& error() const { return err_; }

    bool fail(std::string m) {
        // The first message is kept, so the innermost cause survives when outer calls fail in
        // turn. Returning false lets callers write `return fail(...)`.
        if (err_.empty()) err_ = std::move(m);
        return false;
    }
    bool invalid_type(const Head& h, std::string_view expected) {
        return fail("invalid type: " + describe(h) + ", expected " + std::string(expected));
    }
    bool invalid_value(const Head& h, std::string_view expected) {
        return fail("invalid value: " + describe(h) + ", expected " + std::string(expected));
    }
    // Uses the exact limit at which Packer::enter gives up, whereas skipping uses the adjustable
    // skip_limit_.
    static bool enter(Decoder& d, int level) {
        if (level >= k_decode_depth_limit) return d.fail("depth limit exceeded");
        return true;
    }

    // Reads one item's marker and what belongs to it. For strings, bins and extensions the cursor
    // ends past the bytes; for arrays and maps it stands at the first entry, which the caller must
    // read or skip.
    bool head(Head& h) {
        if (p_ >= end_) return fail("IO error while reading marker: failed to fill whole buffer");
        const std::uint8_t m = *p_++;
        // The one-byte forms are tested by range first: 0x05 is 5, 0xff is -1, 0x82 is a map of
        // two entries and 0xa3 a string of three bytes.
        if (m <= 0x7f) return h.type = Type::UInt, h.u = m, true;
        if (m >= 0xe0) return h.type = Type::NegInt, h.i = static_cast<std::int8_t>(m), true;
        if ((m & 0xf0) == 0x80) return h.type = Type::Map, h.len = m & 0x0f, true;
        if ((m & 0xf0) == 0x90) return h.type = Type::Array, h.len = m & 0x0f, true;
        if ((m & 0xe0) == 0xa0) return h.type = Type::Str, h.len = m & 0x1f, bytes(h);
        switch (m) {
            case 0xc0: h.type = Type::Nil; return true;
            case 0xc2: h.type = Type::Bool, h.b = false; return true;
            case 0xc3: h.type = Type::Bool, h.b = true; return true;
            case 0xc4: h.type = Type::Bin; return len_be<std::uint8_t>(h) && bytes(h);
            case 0xc5: h.type = Type::Bin; return len_be<std::uint16_t>(h) && bytes(h);
            case 0xc6: h.type = Type::Bin; return len_be<std::uint32_t>(h) && bytes(h);
            // An extension carries a type byte between its length and its data. It is stepped over
            // and not kept.
            case 0xc7: h.type = Type::Ext; return len_be<std::uint8_t>(h) && skip_raw(1) && bytes(h);
            case 0xc8: h.type = Type::Ext; return len_be<std::uint16_t>(h) && skip_raw(1) && bytes(h);
            case 0xc9: h.type = Type::Ext; return len_be<std::uint32_t>(h) && skip_raw(1) && bytes(h);
            case 0xca: {
                std::uint32_t v = 0;
                if (!read_be(v)) return false;
                // A 32-bit float widens to double without loss, so later code handles a single
                // float type.
                h.type = Type::Float, h.f = std::bit_cast<float>(v);
                return true;
            }
            case 0xcb: {
                std::uint64_t v = 0;
                if (!read_be(v)) return false;
                h.type = Type::Float, h.f = std::bit_cast<double>(v);
                return true;
            }
            case 0xcc: return uint_be<std::uint8_t>(h);
            case 0xcd: return uint_be<std::uint16_t>(h);
            case 0xce: return uint_be<std::uint32_t>(h);
            case 0xcf: return uint_be<std::uint64_t>(h);
            case 0xd0: return sint_be<std::uint8_t, std::int8_t>(h);
            case 0xd1: return sint_be<std::uint16_t, std::int16_t>(h);
            case 0xd2: return sint_be<std::uint32_t, std::int32_t>(h);
            case 0xd3: return sint_be<std::uint64_t, std::int64_t>(h);
            case 0xd4: h.type = Type::Ext, h.len = 1; return skip_raw(1) && bytes(h);
            case 0xd5: h.type = Type::Ext, h.len = 2; return skip_raw(1) && bytes(h);
            case 0xd6: h.type = Type::Ext, h.len = 4; return skip_raw(1) && bytes(h);
            case 0xd7: h.type = Type::Ext, h.len = 8; return skip_raw(1) && bytes(h);
            case 0xd8: h.type = Type::Ext, h.len = 16; return skip_raw(1) && bytes(h);
            case 0xd9: h.type = Type::Str; return len_be<std::uint8_t>(h) && bytes(h);
            case 0xda: h.type = Type::Str; return len_be<std::uint16_t>(h) && bytes(h);
            case 0xdb: h.type = Type::Str; return len_be<std::uint32_t>(h) && bytes(h);
            case 0xdc: h.type = Type::Array; return len_be<std::uint16_t>(h);
            case 0xdd: h.type = Type::Array; return len_be<std::uint32_t>(h);
            case 0xde: h.type = Type::Map; return len_be<std::uint16_t>(h);
            case 0xdf: h.type = Type::Map; return len_be<std::uint32_t>(h);
            // The ranges and cases above cover the other 255 markers, so only 0xc1, which
            // MessagePack leaves unused, gets here.
            default: return fail("invalid MessagePack marker 0xc1");
        }
    }

    // Skips one whole item; containers count toward the depth limit.
    bool skip(int level) {
        Head h;
        if (!head(h)) return false;
        return skip_rest(h, level);
    }
    bool skip_rest(const Head& h, int level) {
        // For scalars, strings, bins and extensions, head has already moved past the whole item.
        if (h.type != Type::Array && h.type != Type::Map) return true;
        // The container's entries would sit at level + 1. This bounds the recursion too, since
        // each nested skip raises the level.
        if (level + 1 >= skip_limit_) return fail("depth limit exceeded");
        // A map has a key and a value per entry. The product is taken in 64 bits because twice a
        // 32-bit count can overflow 32 bits.
        const std::uint64_t n = h.type == Type::Map ? 2ull * h.len : h.len;
        // Every item is at least one byte, so a damaged count runs out of data quickly.
        for (std::uint64_t k = 0; k < n; ++k)
            if (!skip(level + 1)) return false;
        return true;
    }

    // ---- typed fields ----

    template <class T>
    bool uint_field(T& out, const char* expected) {
        Head h;
        if (!head(h)) return false;
        return uint_value(h, out, expected);
    }
    template <class T>
    bool uint_value(const Head& h, T& out, const char* expected) {
        if (h.type == Type::UInt) {
            // A number out of range is an invalid value, while another kind of item is an invalid
            // type. For a u8 field, 300 gives "invalid value: integer `300`, expected u8".
            if (h.u > std::numeric_limits<T>::max()) return invalid_value(h, expected);
            out = static_cast<T>(h.u);
            return true;
        }
        // NegInt holds only values below zero, so none of them fits an unsigned target.
        if (h.type == Type::NegInt) return invalid_value(h, expected);
        return invalid_type(h, expected);
    }
    bool f64_value(const Head& h, double& out) {
        if (h.type == Type::Float) return out = h.f, true;
        // Integers are accepted where a float is expected, as a writer may shorten 2.0 to 2.
        // Beyond 2^53 the conversion can round.
        if (h.type == Type::UInt) return out = static_cast<double>(h.u), true;
        if (h.type == Type::NegInt) return out = static_cast<double>(h.i), true;
        return invalid_type(h, "f64");
    }
    bool f64_field(double& out) {
        Head h;
        return head(h) && f64_value(h, out);
    }
    bool text_value(const Head& h, std::string& out) {
        // A bin item is accepted as text too, but either form must be valid UTF-8 before it is
        // copied out.
        if (h.type != Type::Str && h.type != Type::Bin) return invalid_type(h, "a string");
        if (!is_valid_utf8({h.data, h.len})) return fail("invalid value: byte array, expected a string");
        out.assign(reinterpret_cast<const char*>(h.data), h.len);
        return true;
    }
    bool text_field(std::string& out) {
        Head h;
        return head(h) && text_value(h, out);
    }

    // ---- structs ----

    // Reads a struct in map or array form.  `field(index, decoder, level)` decodes the value of field
    // `index` (the head not yet read); the struct's entries sit at `level`.
    template <std::size_t N, class F>
    bool structure(std::string_view name, const std::array<std::string_view, N>& fields, std::uint32_t required,
                   int level, F&& field, std::uint32_t* present = nullptr) {
        Head h;
        if (!head(h)) return false;
        // Bit i of `seen` and of `required` stands for field i. The masks have 32 bits, so N must
        // not exceed 32.
        std::uint32_t seen = 0;
        if (h.type == Type::Map) {
            if (!enter(*this, level)) return false;
            for (std::uint32_t k = 0; k < h.len; ++k) {
                Head key;
                if (!head(key)) return false;
                int idx = -1;
                // A key may be the field's name or its position, so "kind" and 0 both mean the
                // first field of a record.
                if (key.type == Type::Str || key.type == Type::Bin) {
                    std::string_view kv(reinterpret_cast<const char*>(key.data), key.len);
                    for (std::size_t i = 0; i < N; ++i)
                        if (fields[i] == kv) idx = static_cast<int>(i);
                } else if (key.type == Type::UInt) {
                    if (key.u < N) idx = static_cast<int>(key.u);
                } else {
                    return invalid_type(key, "field identifier");
                }
                if (idx < 0) {
                    // The value must be skipped even though it is unwanted, or it would be read as
                    // the next key.
                    if (!skip(level)) return false;
                    continue;
                }
                // The bit belongs to the field, not to the spelling of its key, so a name and the
                // matching index together also count as a duplicate.
                if (seen & (1u << idx)) return fail("duplicate field `" + std::string(fields[idx]) + "`");
                seen |= 1u << idx;
                // The callback must consume exactly one item; the next loop step takes whatever
                // follows as a key.
                if (!field(idx, *this, level)) return false;
            }
            // Only the map form can leave fields out. The array form goes by position and needs
            // all N elements, with nil standing for an absent optional field.
            for (std::size_t i = 0; i < N; ++i)
                if ((required & (1u << i)) && !(seen & (1u << i)))
                    return fail("missing field `" + std::string(fields[i]) + "`");
        } else if (h.type == Type::Array) {
            if (!enter(*this, level)) return false;
            // Reads at most N elements and checks the length afterwards, so a bad element is
            // reported before a wrong length.
            const std::uint32_t n = std::min<std::uint32_t>(h.len, N);
            for (std::uint32_t i = 0; i < n; ++i) {
                seen |= 1u << i;
                if (!field(static_cast<int>(i), *this, level)) return false;
            }
            if (h.len < N) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "invalid length %u, expected struct %.*s with %zu element%s", h.len,
                              static_cast<int>(name.size()), name.data(), N, N == 1 ? "" : "s");
                return fail(buf);
            }
            if (h.len > N) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "array had incorrect length, expected %zu", N);
                return fail(buf);
            }
        } else {
            return invalid_type(h, "struct " + std::string(name));
        }
        if (present) *present = seen;
        return true;
    }

    // ---- metadata ----

    // A metadata map whose head `h` has been read; its entries sit at `level`.
    bool meta_map(const Head& h, MetaMap& out, int level) {
        // The keys must be text and, unlike struct keys, cannot be positions. An empty map is
        // valid and leaves `out` as it was.
        if (h.type != Type::Map) return invalid_type(h, "a map");
        if (!enter(*this, level)) return false;
        for (std::uint32_t k = 0; k < h.len; ++k) {
            Head key;
            std::string ks;
            if (!head(key) || !text_value(key, ks)) return false;
            MetaValue v;
            // The value gets the map's own level, because its one-entry wrapper does not count.
            if (!meta_value(v, level)) return false;
            // insert overwrites, so when a key is repeated the last value wins; duplicate struct
            // fields are an error instead.
            out.insert(std::move(ks), std::move(v));
        }
        return true;
    }

    bool variant_index(const Head& h, int& idx) {
        if (h.type == Type::Str || h.type == Type::Bin) {
            std::string_view kv(reinterpret_cast<const char*>(h.data), h.len);
            // Variants may be named or numbered: "U32" and 2 both give index 2.
            for (std::size_t i = 0; i < k_variant_names.size(); ++i)
                if (k_variant_names[i] == kv) return idx = static_cast<int>(i), true;
            std::string shown = is_valid_utf8({h.data, h.len}) ? std::string(kv) : std::string("byte array");
            return fail("unknown variant `" + shown +
                        "`, expected one of `F64`, `I64`, `U32`, `Bool`, `Str`, `List`, `Map`");
        }
        if (h.type == Type::UInt) {
            if (h.u >= k_variant_names.size()) return invalid_value(h, "variant index 0 <= i < 7");
            return idx = static_cast<int>(h.u), true;
        }
        return invalid_type(h, "variant identifier");
    }

    // One MetaValue inside a container at `level`; its wrapping map does not count as a level.
    bool meta_value(MetaValue& out, int level) {
        Head h;
        if (!head(h)) return false;
        // Each variant needs a payload, so a bare name can never succeed. Its name is still
        // checked first, so an unknown one gets the more exact message.
        if (h.type != Type::Map) {
            if (h.type != Type::Str && h.type != Type::Bin && h.type != Type::UInt) return invalid_type(h, "enum MetaValue");
            int idx = 0;
            if (!variant_index(h, idx)) return false;
            return fail("invalid type: unit variant, expected newtype variant");
        }
        // Exactly one pair is allowed; with more, it would be unclear which variant the value is.
        if (h.len != 1) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "invalid length %u, expected map with a single key", h.len);
            return fail(buf);
        }
        Head key;
        int idx = 0;
        if (!head(key) || !variant_index(key, idx)) return false;
        Head v;
        if (!head(v)) return false;
        switch (idx) {
            case MetaValue::F64: {
                double d = 0;
                if (!f64_value(v, d)) return false;
                out = MetaValue::f64(d);
                return true;
            }
            case MetaValue::I64: {
                if (v.type == Type::NegInt) return out = MetaValue::i64(v.i), true;
                if (v.type == Type::UInt) {
                    // Unsigned 64-bit input can exceed what int64 holds. The test must come before
                    // the cast, which would otherwise turn large numbers negative.
                    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return invalid_value(v, "i64");
                    return out = MetaValue::i64(static_cast<std::int64_t>(v.u)), true;
                }
                return invalid_type(v, "i64");
            }
            case MetaValue::U32: {
                std::uint32_t u = 0;
                // Both range and type are checked against 32 bits, so 4294967296 is an invalid
                // value here though I64 accepts it.
                if (!uint_value(v, u, "u32")) return false;
                out = MetaValue::u32(u);
                return true;
            }
            case MetaValue::Bool:
                if (v.type != Type::Bool) return invalid_type(v, "a boolean");
                out = MetaValue::boolean(v.b);
                return true;
            case MetaValue::Str: {
                std::string s;
                if (!text_value(v, s)) return false;
                out = MetaValue::str(std::move(s));
                return true;
            }
            case MetaValue::List: {
                if (v.type != Type::Array) return invalid_type(v, "a sequence");
                // Checked before the elements are read, with the level that Packer::meta_value
                // uses for a list, so what one side writes the other accepts.
                if (!enter(*this, level + 1)) return false;
                std::vector<MetaValue> items;
                // Each element takes at least three bytes: never reserve beyond what the data can hold.
                items.reserve(std::min<std::size_t>(v.len, static_cast<std::size_t>(end_ - p_) / 3));
                for (std::uint32_t k = 0; k < v.len; ++k) {
                    MetaValue e;
                    if (!meta_value(e, level + 1)) return false;
                    items.push_back(std::move(e));
                }
                out = MetaValue::list(std::move(items));
                return true;
            }
            case MetaValue::Map: {
                MetaMap m;
                // Type and depth are checked by meta_map itself. It calls back into meta_value,
                // and the level raised here is what ends that recursion.
                if (!meta_map(v, m, level + 1)) return false;
                out = MetaValue::map(std::move(m));
                return true;
            }
        }
        // variant_index gives only 0 to 6 and the switch has a case for each, so valid input does
        // not get here.
        return false;
    }

    // An optional field: nil reads as absent.
    bool peek_nil() {
        // Consumes the byte only when it is nil; otherwise the cursor stays put for the real read.
        // At the end of the data it returns false and leaves the error to that read.
        if (p_ < end_ && *p_ == 0xc0) {
            ++p_;
            return true;
        }
        return false;
    }

private:
    bool bytes(Head& h) {
        // Comparing with the remaining size avoids forming a pointer past the end from a damaged
        // length. It also ensures that `data` covers `len` readable bytes.
        if (static_cast<std::size_t>(end_ - p_) < h.len) return fail("IO error while reading data: failed to fill whole buffer");
        h.data = p_;
        p_ += h.len;
        return true;
    }
    bool skip_raw(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) return fail("IO error while reading data: failed to fill whole buffer");
        p_ += n;
        return true;
    }
    template <class T>
    bool read_be(T& v) {
        if (static_cast<std::size_t>(end_ - p_) < sizeof(T)) return fail("IO error while reading data: failed to fill whole buffer");
        v = 0;
        // Most significant byte first: 01 2c gives 0x012c, or 300. Narrow types are shifted as int
        // and cast back, which drops the overflow bits.
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p_[i]);
        p_ += sizeof(T);
        return true;
    }
    template <class T>
    bool len_be(Head& h) {
        T v{};
        if (!read_be(v)) return false;
        // The type must have been set by the caller, as only the length is filled in here.
        h.len = v;
        return true;
    }
    template <class T>
    bool uint_be(Head& h) {
        T v{};
        if (!read_be(v)) return false;
        h.type = Type::UInt, h.u = v;
        return true;
    }
    template <class U, class S>
    bool sint_be(Head& h) {
        U v{};
        if (!read_be(v)) return false;
        // Casting to the signed type of the same width first makes the widening extend the sign:
        // d1 ff 38 reads as -200.
        const auto s = static_cast<std::int64_t>(static_cast<S>(v));
        // A non-negative number in a signed form becomes UInt, so d0 05 and 05 are the same to the
        // typed readers. This keeps NegInt strictly below zero.
        if (s >= 0) h.type = Type::UInt, h.u = static_cast<std::uint64_t>(s);
        else h.type = Type::NegInt, h.i = s;
        return true;
    }

public:
    // Nesting level at which skipping gives up.  The kind peek skips metadata as plain MessagePack, in
    // which each MetaValue's wrapping map is one more level; it allows twice the depth so that every
    // record the full decoding accepts passes the peek, and the full decoding applies the exact limit.
    int skip_limit_ = k_decode_depth_limit;

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::string err_;
};

// In these arrays the position is the index handed to the field callback and the bit in its
// `required` mask. Reordering one means changing the matching switch, slots and mask together.
constexpr std::array<std::string_view, 7> k_tool_fields = {"pos_x", "pos_y", "pos_z", "heading",
                                                           "prev_x", "prev_y", "prev_z"};
constexpr std::array<std::string_view, 3> k_progress_fields = {"step_idx", "ops_len", "status"};
constexpr std::array<std::string_view, 8> k_event_field_names = {"kind", "seq",  "span",     "source",
                                                                 "move_kind", "tool", "progress", "meta"};
constexpr std::array<std::string_view, 6> k_span_fields = {"kind", "id", "parent", "source", "label", "attrs"};
constexpr std::array<std::string_view, 1> k_peek_fields = {"kind"};

bool decode_tool(Decoder& d, ToolSnapshot& t, int level) {
    // In the order of k_tool_fields, so index 3 writes `heading`. The mask 0x7f makes all seven
    // required.
    double* slots[] = {&t.pos_x, &t.pos_y, &t.pos_z, &t.heading, &t.prev_x, &t.prev_y, &t.prev_z};
    return d.structure("ToolSnapshot", k_tool_fields, 0x7f, level,
                       [&](int i, Decoder& dd, int) { return dd.f64_field(*slots[i]); });
}

bool decode_progress(Decoder& d, ProgressSnapshot& p, int level) {
    // The mask 0x7 requires all three fields, and the default case is index 2, `status`, the only
    // one limited to a byte.
    return d.structure("ProgressSnapshot", k_progress_fields, 0x7, level, [&](int i, Decoder& dd, int) {
        switch (i) {
            case 0: return dd.uint_field(p.step_idx, "u32");
            case 1: return dd.uint_field(p.ops_len, "u32");
            default: return dd.uint_field(p.status, "u8");
        }
    });
}

bool decode_optional_meta(Decoder& d, std::optional<MetaMap>& out, int level) {
    // An explicit nil and a left-out field both end as no value. An empty map is different: it
    // gives a present but empty MetaMap.
    if (d.peek_nil()) {
        out.reset();
        return true;
    }
    Head h;
    if (!d.head(h)) return false;
    MetaMap m;
    // `level` is the record's own, so its metadata map sits at 2, the level that encode_into
    // passes to the packer.
    if (!d.meta_map(h, m, level + 1)) return false;
    // Filled through a local, so `out` never holds a half-read map.
    out = std::move(m);
    return true;
}

}  // namespace

std::expected<TraceEvent, std::string> decode_trace_event(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    TraceEvent e;
    // The mask 0xf requires bits 0 to 3, kind to source; the four fields after them may be
    // missing. The record's map is level 1.
    const bool ok = d.structure("TraceEvent", k_event_field_names, 0xf, 1, [&](int i, Decoder& dd, int level) {
        switch (i) {
            case 0: return dd.uint_field(e.kind, "u8");
            case 1: return dd.uint_field(e.seq, "u32");
            case 2: return dd.uint_field(e.span, "u32");
            case 3: return dd.text_field(e.source);
            case 4: {
                if (dd.peek_nil()) return e.move_kind.reset(), true;
                // Read into a local first, so `move_kind` is engaged only once a value that fits a
                // byte has been read.
                std::uint8_t mk = 0;
                if (!dd.uint_field(mk, "u8")) return false;
                e.move_kind = mk;
                return true;
            }
            case 5: {
                if (dd.peek_nil()) return e.tool.reset(), true;
                ToolSnapshot t;
                // The snapshot's own map is nested in the record, hence level + 1.
                if (!decode_tool(dd, t, level + 1)) return false;
                e.tool = t;
                return true;
            }
            case 6: {
                if (dd.peek_nil()) return e.progress.reset(), true;
                ProgressSnapshot p;
                if (!decode_progress(dd, p, level + 1)) return false;
                e.progress = p;
                return true;
            }
            default: return decode_optional_meta(dd, e.meta, level);
        }
    });
    // The partly filled event is dropped, and the caller gets the decoder's first message.
    if (!ok) return std::unexpected(d.error());
    return e;
}

std::expected<SpanRecord, std::string> decode_span_record(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    SpanRecord s;
    // The mask 0x1f requires the first five fields; only `attrs`, bit 5, may be missing or nil.
    const bool ok = d.structure("SpanRecord", k_span_fields, 0x1f, 1, [&](int i, Decoder& dd, int level) {
        switch (i) {
            case 0: return dd.uint_field(s.kind, "u8");
            case 1: return dd.uint_field(s.id, "u32");
            case 2: return dd.uint_field(s.parent, "u32");
            case 3: return dd.text_field(s.source);
            case 4: return dd.text_field(s.label);
            default: return decode_optional_meta(dd, s.attrs, level);
        }
    });
    if (!ok) return std::unexpected(d.error());
    return s;
}

std::expected<std::uint8_t, std::string> decode_kind(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    d.skip_limit_ = 2 * k_decode_depth_limit;
    std::uint8_t kind = 0;
    // With `kind` as the sole known field, the other named entries are skipped without decoding. A
    // record can therefore pass this peek and still fail its full decoding, for example on text
    // that is not UTF-8.
    const bool ok = d.structure("KindPeek", k_peek_fields, 0x1, 1,
                                [&](int, Decoder& dd, int) { return dd.uint_field(kind, "u8"); });
    if (!ok) return std::unexpected(d.error());
    return kind;
}

}  // namespace kelvane::trace
