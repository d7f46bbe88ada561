#pragma once
// The byte stream behind the cache key of a transformer or assembler record: the name's UTF-8 bytes, one
// byte 0xFF, then the fields, concatenated without padding and hashed as one message with SipHash-1-3
// under the zero key.
//
//   return CacheKeyStream("overscan").f64(distance_mm).finish();   // 17 bytes
//
// A record may instead list its fields once, `static constexpr auto fields()` returning a tuple of
// pointers to every data member in declaration order; `fields_key` then writes each with `value`, and a
// field that is itself such a record (the kernel parameters a spec holds) writes its fields in turn.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "geo/types.hpp"
#include "lib/siphash.hpp"

namespace kelvane::ops {

namespace key_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_callable = false;
template <class R, class... A>
inline constexpr bool is_callable<std::function<R(A...)>> = true;
template <class T>
concept lists_fields = requires { T::fields(); };
}  // namespace key_detail

class CacheKeyStream {
public:
    explicit CacheKeyStream(std::string_view name) {
        h_.write(name.data(), name.size());
        byte(0xFF);
    }
    // The IEEE-754 bit pattern, 8 bytes little-endian, not normalised (0.0 and -0.0 differ).
    CacheKeyStream& f64(double v) {
        h_.write_f64(v);
        return *this;
    }
    // 4 bytes little-endian.
    CacheKeyStream& u32(std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        h_.write(b, 4);
        return *this;
    }
    // 8 bytes little-endian: counts, grid sizes and nested keys.
    CacheKeyStream& u64(std::uint64_t v) {
        h_.write_u64(v);
        return *this;
    }
    CacheKeyStream& count(std::size_t n) { return u64(static_cast<std::uint64_t>(n)); }
    // One byte, 0 or 1.
    CacheKeyStream& flag(bool v) { return byte(v ? 1 : 0); }
    // The count, then each text's bytes followed by 0xFF.
    CacheKeyStream& texts(std::span<const std::string> items) {
        count(items.size());
        for (const std::string& t : items) {
            h_.write(t.data(), t.size());
            byte(0xFF);
        }
        return *this;
    }
    // The count, then the bytes.
    CacheKeyStream& text(std::string_view t) {
        count(t.size());
        h_.write(t.data(), t.size());
        return *this;
    }
    CacheKeyStream& bytes(std::span<const std::uint8_t> b) {
        count(b.size());
        h_.write(b.data(), b.size());
        return *this;
    }
    // One field by its type: a flag, an enum or integer as u64, a float as f64, a point as its
    // coordinates, a text or byte list as `text`/`bytes`, an optional as a flag then its value, a list
    // as its count then its items, a record that lists its fields as those fields.  A callable writes
    // nothing: what it answers is not content.
    template <class T>
    CacheKeyStream& value(const T& v) {
        if constexpr (key_detail::lists_fields<T>) {
            std::apply([&](auto... member) { (value(v.*member), ...); }, T::fields());
            return *this;
        } else if constexpr (std::is_same_v<T, bool>) return flag(v);
        else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) return u64(static_cast<std::uint64_t>(v));
        else if constexpr (std::is_floating_point_v<T>) return f64(v);
        else if constexpr (std::is_same_v<T, geo::Point2>) return f64(v.x).f64(v.y);
        else if constexpr (std::is_same_v<T, geo::Point3>) return f64(v.x).f64(v.y).f64(v.z);
        else if constexpr (std::is_same_v<T, std::string>) return text(v);
        else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return bytes(v);
        else if constexpr (key_detail::is_optional<T>) {
            flag(v.has_value());
            return v ? value(*v) : *this;
        } else if constexpr (key_detail::is_vector<T>) {
            count(v.size());
            for (const auto& item : v) value(item);
            return *this;
        } else if constexpr (key_detail::is_callable<T>) return *this;
        else static_assert(!sizeof(T), "no key writer for this field type");
    }
    std::uint64_t finish() const { return h_.finish(); }

private:
    CacheKeyStream& byte(unsigned char b) {
        h_.write(&b, 1);
        return *this;
    }
    SipHasher13 h_;
};

// The key of a record that lists its fields: the name, then every field in order.
template <class Record>
std::uint64_t fields_key(std::string_view name, const Record& record) {
    CacheKeyStream s(name);
    std::apply([&](auto... member) { (s.value(record.*member), ...); }, Record::fields());
    return s.finish();
}

// Whether a record that lists its fields holds a callable that is set, in a record it holds included.
template <class Record>
bool holds_callable(const Record& record) {
    return std::apply(
        [&](auto... member) {
            auto set = [](const auto& v) {
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (key_detail::is_callable<T>) return static_cast<bool>(v);
                else if constexpr (key_detail::lists_fields<T>) return holds_callable(v);
                else return false;
            };
            return (set(record.*member) || ...);
        },
        Record::fields());
}

// Two records that list their fields are equal when every field but the callables is.
template <class Record>
bool fields_equal(const Record& a, const Record& b) {
    return std::apply(
        [&](auto... member) {
            auto same = [](const auto& x, const auto& y) {
                using T = std::remove_cvref_t<decltype(x)>;
                if constexpr (key_detail::is_callable<T>) return true;
                else if constexpr (key_detail::lists_fields<T>) return fields_equal(x, y);
                else return x == y;
            };
            return (same(a.*member, b.*member) && ...);
        },
        Record::fields());
}

}  // namespace kelvane::ops
