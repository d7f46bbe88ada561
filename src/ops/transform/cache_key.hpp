#pragma once
// The byte stream behind a transformer's cache key: the name's UTF-8 bytes, one byte 0xFF, then the
// fields, concatenated without padding and hashed as one message with SipHash-1-3 under the zero key.
//
//   return CacheKeyStream("overscan").f64(distance_mm).finish();   // 17 bytes
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/siphash.hpp"

namespace kelvane::ops::transform {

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
    std::uint64_t finish() const { return h_.finish(); }

private:
    CacheKeyStream& byte(unsigned char b) {
        h_.write(&b, 1);
        return *this;
    }
    SipHasher13 h_;
};

}  // namespace kelvane::ops::transform
