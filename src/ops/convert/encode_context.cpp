/*
 * Parses the JSON text of an encode context in one pass, filling the result structs directly
 * without building a document tree. The entry point runs a Reader, which reads the root record and
 * then insists that only white space follows. Every reading method shares one read position, so
 * each must consume exactly its own value and leave the separator to the container loop that
 * called it. Records are accepted both as objects with named members and as arrays in fixed order.
 * An error at any depth throws ReadError, which the entry point turns into an error result.
 */
#include "ops/convert/encode_context.hpp"

#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/float_format.hpp"
#include "lib/quote.hpp"

namespace kelvane::ops::convert {
namespace {

// 128 nested containers are accepted and the 129th fails. This bounds the recursion of skip_value,
// whose depth is otherwise set by the document.
constexpr int k_max_depth = 128;

// Thrown by fail_at with the position already in the text. It has no base class, so the handler
// for it catches nothing else.
struct ReadError {
    std::string text;
};

// A JSON number as read: an integer when it has no fraction or exponent and fits 64 bits.
struct Number {
    // Signed holds only values below zero, because number_token stores zero and above as Unsigned;
    // unsigned_int relies on this to refuse negatives.
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // Integers beyond 2^53 are rounded to the nearest double here.
    double as_double() const { return kind == Unsigned ? static_cast<double>(u) : kind == Signed ? static_cast<double>(i) : f; }
    // How errors name the value: integer `5`, floating point `3.0`.
    std::string describe() const {
        if (kind == Unsigned) return "integer `" + std::to_string(u) + "`";
        if (kind == Signed) return "integer `" + std::to_string(i) + "`";
        // A whole value such as 3e0 formats without a point, so ".0" is added to keep it distinct
        // from an integer in the message.
        std::string t = format_float_plain(f);
        if (t.find('.') == std::string::npos) t += ".0";
        return "floating point `" + t + "`";
    }
};

// A reader of exactly the context's schema over the document text.  Errors carry the position of the
// last character read ("at line L column C", 1-based; a character only looked at counts when the
// error is about it).
class Reader {
public:
    // Only the view is kept, so the text must outlive the reader.
    explicit Reader(std::string_view text) : s_(text) {}

    EncodeContext document() {
        EncodeContext c = context();
        if (peek() >= 0) fail_next("trailing characters");
        return c;
    }

private:
    std::string_view s_;
    // Offset of the next unread character; everything before it has been consumed.
    std::size_t pos_ = 0;
    std::size_t key_end_ = 0;  // just after the key of the member being read
    // Containers now open. An error leaves it as it is, since the throw ends the reading.
    int depth_ = 0;

    // ---- errors -------------------------------------------------------------------------------------

    [[noreturn]] void fail_at(std::size_t end, const std::string& text) const {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < end; ++k)
            if (s_[k] == '\n') ++line, line_start = k + 1;
        throw ReadError{text + " at line " + std::to_string(line) + " column " + std::to_string(end - line_start)};
    }
    [[noreturn]] void fail(const std::string& text) const { fail_at(pos_, text); }
    // An error about the character at the read position: it counts as read.
    [[noreturn]] void fail_next(const std::string& text) const { fail_at(pos_ < s_.size() ? pos_ + 1 : pos_, text); }
    [[noreturn]] void invalid_type(const char* expected) {
        // Scalars are consumed here, so the reported position is the end of the offending value;
        // for a container it stays before the bracket. A value that is itself malformed raises its
        // own error first.
        const std::string found = describe_next();
        fail("invalid type: " + found + ", expected " + expected);
    }
    [[noreturn]] void invalid_value(const std::string& found, const char* expected) {
        // For a number of the right kind but outside the range; the caller has already read it, so
        // the position is its end.
        fail("invalid value: " + found + ", expected " + expected);
    }

    // ---- characters ---------------------------------------------------------------------------------

    // The next character after white space (not consumed), or -1 at the end.
    int peek() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
        // The cast keeps bytes from 0x80 up positive; with a signed char, 0xFF would look like the
        // end marker -1.
        return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1;
    }
    int peek_value() {
        const int c = peek();
        if (c < 0) fail("EOF while parsing a value");
        return c;
    }

    void enter() {
        // The opening bracket must be the next character, which callers have established by
        // peeking. The limit is checked before it is consumed, so fail_next points at the bracket.
        if (++depth_ > k_max_depth) fail_next("recursion limit exceeded");
        ++pos_;  // the opening bracket
    }
    void leave() {
        --depth_;
        ++pos_;  // the closing bracket
    }

    // Stops at the first character that differs. What follows the word is not examined: in "truex"
    // the word is read, and the enclosing container or document() then refuses the x.
    void literal(std::string_view word) {
        for (char w : word) {
            if (pos_ >= s_.size()) fail("EOF while parsing a value");
            if (s_[pos_] != w) fail_next("expected ident");
            ++pos_;
        }
    }

    // ---- scalars ------------------------------------------------------------------------------------

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four digits in either case, so 00E9 gives 233; the caller has consumed the
    // backslash and the u.
    std::uint32_t hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const int d = hex_digit(s_[pos_]);
            if (d < 0) fail_next("invalid escape");
            ++pos_;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // Writes one to four bytes by size of the code point. U+00E9 takes two: 0xC0 | 3 = 0xC3, then
    // 0x80 | 0x29 = 0xA9. Surrogates do not arrive here, because string_token combines or refuses
    // them first.
    static void append_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // A string at the read position (its opening quote next).
    std::string string_token() {
        ++pos_;
        std::string out;
        for (;;) {
            // Plain stretches are appended in one piece. The unsigned comparison lets bytes of
            // multi-byte characters through; as signed values they would look like control
            // characters.
            const std::size_t run = pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20) ++pos_;
            out.append(s_.substr(run, pos_ - run));
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            // The run stops only at a quote, a backslash, a control character or the end, so
            // anything other than a backslash here is a control character.
            if (c != '\\') fail_next("control character (\\u0000-\\u001F) found while parsing a string");
            ++pos_;
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t c1 = hex4();
                    // A trailing surrogate has no meaning without a leading one before it.
                    if (c1 >= 0xDC00 && c1 <= 0xDFFF) fail("invalid unicode code point");
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                            fail("lone leading surrogate in hex escape");
                        pos_ += 2;
                        const std::uint32_t c2 = hex4();
                        if (c2 < 0xDC00 || c2 > 0xDFFF) fail("lone leading surrogate in hex escape");
                        // Each half supplies ten bits above 0x10000: D83D and DE00 give 0x10000 +
                        // 0xF400 + 0x200 = 0x1F600.
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    }
                    append_utf8(out, c1);
                    break;
                }
                // The letter was already consumed, so the position steps back to make fail_next
                // report that letter and not the one after it.
                default: --pos_; fail_next("invalid escape");
            }
        }
    }

    // A number at the read position (strict JSON grammar).
    Number number_token() {
        const std::size_t start = pos_;
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        // Reads without a bounds check: every caller has already seen a minus sign or a digit
        // here.
        const bool negative = s_[pos_] == '-';
        if (negative) ++pos_;
        if (!digit()) {
            if (pos_ >= s_.size()) fail("EOF while parsing a value");
            fail_next("invalid number");
        }
        // A leading zero must stand alone, so 0 and 0.5 pass while 01 fails at the 1.
        if (s_[pos_] == '0') {
            ++pos_;
            if (digit()) fail_next("invalid number");
        } else {
            while (digit()) ++pos_;
        }
        // Cleared by a fraction or an exponent even when the value is whole: 1.0 and 1e3 are
        // Float, and unsigned_int refuses them.
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (!digit()) {
                if (pos_ >= s_.size()) fail("EOF while parsing a value");
                fail_next("invalid number");
            }
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) {
                if (pos_ >= s_.size()) fail("EOF while parsing a value");
                fail_next("invalid number");
            }
            while (digit()) ++pos_;
        }
        // The grammar has been checked above, so from_chars sees a well-formed number and can fail
        // only on range.
        const char* b = s_.data() + start;
        const char* e = s_.data() + pos_;
        Number n;
        // An integer that does not fit 64 bits falls through to the floating-point reading:
        // 18446744073709551616, one above the unsigned maximum, becomes a Float.
        if (integral) {
            if (negative) {
                std::int64_t v;
                if (std::from_chars(b, e, v).ec == std::errc{}) {
                    // -0 reads as the unsigned 0.
                    if (v == 0) return n;
                    n.kind = Number::Signed;
                    n.i = v;
                    return n;
                }
            } else {
                std::uint64_t v;
                if (std::from_chars(b, e, v).ec == std::errc{}) {
                    n.u = v;
                    return n;
                }
            }
        }
        n.kind = Number::Float;
        const auto r = std::from_chars(b, e, n.f);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow has no finite value.
            std::string copy(b, e);
            // from_chars leaves n.f unchanged when out of range and does not tell which end was
            // passed. strtod does: 1e999 comes back infinite, 1e-999 does not. It needs a
            // terminated string, which a slice of the view is not, hence the copy.
            n.f = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(n.f)) fail("number out of range");
        }
        return n;
    }

    // How errors name the value at the read position; strings, numbers and literals are read.
    std::string describe_next() {
        const int c = peek_value();
        switch (c) {
            case '"': return "string " + quoted(string_token());
            case 't': literal("true"); return "boolean `true`";
            case 'f': literal("false"); return "boolean `false`";
            case 'n': literal("null"); return "null";
            case '[': return "sequence";
            case '{': return "map";
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number_token().describe();
                // Reached by characters that cannot begin a JSON value, such as a stray comma or
                // closing bracket.
                fail_next("expected value");
        }
    }

    std::string text() {
        if (peek_value() != '"') invalid_type("a string");
        return string_token();
    }

    // Integers are accepted as well, so 5 reads as 5.0.
    double f64() {
        const int c = peek_value();
        if (c != '-' && !(c >= '0' && c <= '9')) invalid_type("f64");
        return number_token().as_double();
    }

    std::uint64_t unsigned_int(std::uint64_t max, const char* name) {
        const int c = peek_value();
        if (c != '-' && !(c >= '0' && c <= '9')) invalid_type(name);
        const Number n = number_token();
        // A fraction or exponent is reported as a wrong type, a negative or too large integer as a
        // wrong value. With max 255, 3.0 gives "invalid type" and 300 gives "invalid value". The
        // bound also lets callers narrow the result without loss.
        if (n.kind == Number::Float) fail("invalid type: " + n.describe() + ", expected " + name);
        if (n.kind == Number::Signed || n.u > max) invalid_value(n.describe(), name);
        return n.u;
    }

    bool boolean() {
        const int c = peek_value();
        if (c == 't') {
            literal("true");
            return true;
        }
        if (c == 'f') {
            literal("false");
            return false;
        }
        invalid_type("a boolean");
    }

    // Consumes the word only when the next value begins with n; otherwise the position stays on
    // the value for the reader that follows. A different word beginning with n is an error.
    bool null_next() {
        if (peek_value() != 'n') return false;
        literal("null");
        return true;
    }

    // ---- containers ---------------------------------------------------------------------------------

    // Walks the members of an object at the read position: member(key) reads the value after the colon;
    // end() runs when the closing brace is next.
    template <class Member, class End>
    void object(Member&& member, End&& end) {
        enter();
        int c = peek();
        // Allows a closing brace directly after the opening one. Later a brace after a comma is
        // reported as a trailing comma.
        bool first = true;
        for (;;) {
            if (c < 0) fail("EOF while parsing an object");
            if (c == '}' && first) break;
            if (c != '"') fail_next("key must be a string");
            std::string key = string_token();
            // Nested objects overwrite this, so it is valid for the current member only until its
            // value is read.
            key_end_ = pos_;
            c = peek();
            if (c < 0) fail("EOF while parsing an object");
            if (c != ':') fail_next("expected `:`");
            ++pos_;
            // The callback must consume exactly one value, because the loop next expects a comma
            // or a closing brace.
            member(key);
            c = peek();
            if (c < 0) fail("EOF while parsing an object");
            if (c == '}') break;
            if (c != ',') fail_next("expected `,` or `}`");
            ++pos_;
            c = peek();
            if (c == '}') fail_next("trailing comma");
            first = false;
        }
        // Runs before the brace is consumed, so a missing field is reported at the position just
        // before it.
        end();
        leave();
    }

    // Steps through the elements of an array whose opening bracket has been read: true while an
    // element follows.
    class Elements {
    public:
        explicit Elements(Reader& r) : r_(r) {}
        // The caller must read one element after each true result. On false the closing bracket is
        // still unread, and leave() takes it.
        bool next() {
            int c = r_.peek();
            if (c < 0) r_.fail("EOF while parsing a list");
            // The first call expects no comma, and a closing bracket here means an empty list.
            if (first_) {
                first_ = false;
                return c != ']';
            }
            if (c == ']') return false;
            if (c != ',') r_.fail_next("expected `,` or `]`");
            ++r_.pos_;
            c = r_.peek();
            if (c == ']') r_.fail_next("trailing comma");
            return true;
        }

    private:
        Reader& r_;
        bool first_ = true;
    };

    template <class Element>
    void array(Element&& element) {
        enter();
        Elements e(*this);
        while (e.next()) element();
        leave();
    }

    // A record in array form: at most `n` elements, each read by field(i); fewer than `required` is an
    // error naming the record.
    template <class Field>
    void record_array(std::size_t n, std::size_t required, const char* expected, Field&& field) {
        enter();
        Elements e(*this);
        std::size_t count = 0;
        while (count < n && e.next()) field(count++);
        // The loop ended early on the closing bracket. The position is still before it, and that
        // is what the message reports.
        if (count < required) fail("invalid length " + std::to_string(count) + ", expected " + expected);
        // With n elements read, the loop stopped without looking further, so one more step must
        // find the closing bracket. With n = 3, a fourth element is refused after its comma.
        if (count == n && e.next()) fail_next("trailing characters");
        leave();
    }

    // Skipped values are still read in full, so malformed JSON under an unlisted key is an error.
    // Nested containers recurse through here and count towards the depth limit.
    void skip_value() {
        const int c = peek_value();
        if (c == '{') return object([&](const std::string&) { skip_value(); }, [] {});
        if (c == '[') return array([&] { skip_value(); });
        describe_next();  // reads a scalar
    }

    // A record in object form: each listed key once, read by field(i); unlisted keys skipped; end()
    // checks what is required when the closing brace is next.
    template <std::size_t N, class Field, class End>
    void record_object(const char* const (&keys)[N], Field&& field, End&& end) {
        // One bit per listed key, used to refuse duplicates and then handed to end() for the
        // required-field check.
        std::bitset<N> seen;
        object(
            [&](const std::string& key) {
                for (std::size_t i = 0; i < N; ++i)
                    if (key == keys[i]) {
                        // Reported where the key ends, before its value is read.
                        if (seen[i]) fail_at(key_end_, std::string("duplicate field `") + keys[i] + "`");
                        seen[i] = true;
                        return field(i);
                    }
                // Unlisted keys are not recorded, so they may repeat.
                skip_value();
            },
            [&] { end(seen); });
    }

    // ---- the records --------------------------------------------------------------------------------

    TextMap text_map(bool path_vars) {
        if (peek_value() != '{') invalid_type("a map");
        TextMap m;
        object(
            [&](const std::string& key) {
                std::string v = text();
                // The test runs on the decoded string, so a line break written as an escape is
                // found just like a literal character.
                if (path_vars) {
                    // A value is written inside one line: anything a reader takes as a line end (or as the
                    // end of the text) would split or cut it.
                    if (v.find('\0') != std::string::npos) fail("path variable `" + key + "` contains a NUL character");
                    // Besides CR and LF this looks for the UTF-8 forms of U+0085, U+2028 and
                    // U+2029.
                    if (v.find_first_of("\r\n") != std::string::npos || v.find("\xC2\x85") != std::string::npos ||
                        v.find("\xE2\x80\xA8") != std::string::npos || v.find("\xE2\x80\xA9") != std::string::npos)
                        fail("path variable `" + key + "` contains a line break");
                }
                // When a key repeats, the last value wins, unlike in record_object, where a repeat
                // is an error.
                m.insert_or_assign(key, std::move(v));
            },
            [] {});
        return m;
    }

    std::unordered_map<std::string, TextMap> map_of_path_vars() {
        if (peek_value() != '{') invalid_type("a map");
        std::unordered_map<std::string, TextMap> m;
        // The key belongs to the outer object call, so it stays valid while the inner map reads
        // keys of its own.
        object([&](const std::string& key) { m.insert_or_assign(key, text_map(true)); }, [] {});
        return m;
    }

    std::vector<std::string> lines() {
        if (peek_value() != '[') invalid_type("a sequence");
        std::vector<std::string> out;
        array([&] { out.push_back(text()); });
        return out;
    }

    LaserHeadSpec head() {
        // The place in this list is the index passed to field and also the element order of the
        // array form. The list and the branches below must change together, or values land in the
        // wrong member.
        static constexpr const char* keys[] = {"uid", "tool_number", "max_power"};
        LaserHeadSpec h;
        auto field = [&](std::size_t i) {
            if (i == 0) h.uid = text();
            else if (i == 1) h.tool_number = static_cast<std::uint32_t>(unsigned_int(0xFFFFFFFFu, "u32"));
            else h.max_power = f64();
        };
        const int c = peek_value();
        if (c == '[') {
            // Both limits are 3, so the array form requires every field, as the object form does.
            record_array(3, 3, "struct LaserHeadSpec with 3 elements", field);
            return h;
        }
        if (c != '{') invalid_type("struct LaserHeadSpec");
        record_object(keys, field, [&](const std::bitset<3>& seen) {
            // Checked in list order, so the first absent key is the one named.
            for (std::size_t i = 0; i < 3; ++i)
                if (!seen[i]) fail(std::string("missing field `") + keys[i] + "`");
        });
        return h;
    }

    std::vector<LaserHeadSpec> heads() {
        if (peek_value() != '[') invalid_type("a sequence");
        std::vector<LaserHeadSpec> out;
        array([&] { out.push_back(head()); });
        return out;
    }

    Macro macro() {
        static constexpr const char* keys[] = {"name", "code", "enabled"};
        Macro m;
        auto field = [&](std::size_t i) {
            if (i == 0) m.name = text();
            else if (i == 1) m.code = lines();
            else m.enabled = boolean();
        };
        const int c = peek_value();
        if (c == '[') {
            // Two elements are enough: the enabled flag may be left out in either form and then
            // keeps the value Macro starts with.
            record_array(3, 2, "struct Macro with 3 elements", field);
            return m;
        }
        if (c != '{') invalid_type("struct Macro");
        record_object(keys, field, [&](const std::bitset<3>& seen) {
            if (!seen[0]) fail("missing field `name`");
            if (!seen[1]) fail("missing field `code`");
        });
        return m;
    }

    // An explicit null gives an empty optional, the same as no macro; any other value must be a
    // complete Macro.
    std::optional<Macro> optional_macro() {
        if (null_next()) return std::nullopt;
        return macro();
    }

    MacroTable macro_table() {
        static constexpr const char* keys[] = {"layer_start", "layer_end", "workpiece_start", "workpiece_end",
                                               "all_macros"};
        MacroTable t;
        auto field = [&](std::size_t i) {
            switch (i) {
                case 0: t.layer_start = optional_macro(); break;
                case 1: t.layer_end = optional_macro(); break;
                case 2: t.workpiece_start = optional_macro(); break;
                case 3: t.workpiece_end = optional_macro(); break;
                default:
                    if (peek_value() != '{') invalid_type("a map");
                    // Starts from an empty table whatever MacroTable begins with. Macros with the
                    // same name replace each other, the last one staying.
                    t.all_macros.clear();
                    object([&](const std::string& key) { t.all_macros.insert_or_assign(key, macro()); }, [] {});
            }
        };
        const int c = peek_value();
        if (c == '[') {
            // Nothing is required, so an empty array is accepted just as an empty object is.
            record_array(5, 0, "struct MacroTable with 5 elements", field);
            return t;
        }
        if (c != '{') invalid_type("struct MacroTable");
        record_object(keys, field, [](const std::bitset<5>&) {});
        return t;
    }

    EncodeContext context() {
        // The order here must match the case numbers below and fixes the layout of the array form.
        // A new key also changes the element count, the expected text and the bitset size.
        static constexpr const char* keys[] = {
            "gcode_precision", "max_travel_speed", "unit_scale", "default_head_uid", "heads",
            "active_wcs",      "layer_wcs",        "macros",     "path_vars",        "layer_path_vars",
            "workpiece_path_vars", "has_z_axis",   "power_cap"};
        EncodeContext ctx;
        auto field = [&](std::size_t i) {
            switch (i) {
                // The maximum of 255 makes the narrowing lossless.
                case 0: ctx.gcode_precision = static_cast<std::uint8_t>(unsigned_int(255, "u8")); break;
                case 1: ctx.max_travel_speed = f64(); break;
                case 2: ctx.unit_scale = f64(); break;
                case 3: ctx.default_head_uid = text(); break;
                case 4: ctx.heads = heads(); break;
                case 5: ctx.active_wcs = text(); break;
                case 6: ctx.layer_wcs = text_map(false); break;
                case 7: ctx.macros = macro_table(); break;
                case 8: ctx.path_vars = text_map(true); break;
                case 9: ctx.layer_path_vars = map_of_path_vars(); break;
                case 10: ctx.workpiece_path_vars = map_of_path_vars(); break;
                case 11: ctx.has_z_axis = boolean(); break;
                default:
                    // An explicit null removes the cap, whatever value the context started with.
                    if (null_next()) ctx.power_cap.reset();
                    else ctx.power_cap = f64();
            }
        };
        const int c = peek_value();
        if (c == '[') {
            // A shorter array fills only the leading fields: [3] sets gcode_precision and leaves
            // the rest at their initial values.
            record_array(13, 0, "struct EncodeContext with 13 elements", field);
            return ctx;
        }
        if (c != '{') invalid_type("struct EncodeContext");
        record_object(keys, field, [](const std::bitset<13>&) {});
        return ctx;
    }
};

}  // namespace

// On failure the partly filled context is discarded and only the message is returned. The fail
// called here is the free function that builds an error result, not the Reader method that throws.
// Other exceptions, such as a failed allocation, pass through to the caller.
Result<EncodeContext> parse_encode_context(std::string_view text) {
    try {
        return Reader(text).document();
    } catch (const ReadError& e) {
        return fail(KelvaneError::value_error("failed to deserialise encode context: " + e.text));
    }
}

}  // namespace kelvane::ops::convert
