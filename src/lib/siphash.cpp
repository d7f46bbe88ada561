/*
 * Keeps four state words that absorb the input as 8-byte little-endian blocks. Bytes short of a
 * block wait in the tail until later writes fill it, which makes the result independent of how the
 * input was split. Finishing mixes in the tail and the length.
 */
#include "lib/siphash.hpp"

#include <bit>
#include <cstring>

namespace kelvane {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::block(std::uint64_t m) {
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    // Tops up a partial block first; the loop after it may only start on an empty tail. With 3
    // bytes pending, the next one lands at bit 24.
    while (n > 0 && ntail_ > 0) {
        tail_ |= std::uint64_t{*p++} << (8 * ntail_);
        --n;
        if (++ntail_ == 8) {
            block(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    while (n >= 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        block(m);
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        tail_ |= std::uint64_t{*p++} << (8 * ntail_++);
        --n;
    }
}

void SipHasher13::write_u64(std::uint64_t v) {
    // On a block boundary the value is already a whole block, so it skips the byte route but must
    // count its own length.
    if (ntail_ == 0) {
        length_ += 8;
        block(v);
        return;
    }
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
}

// Hashing bits keeps 0.0 and -0.0 apart.
void SipHasher13::write_f64(double v) { write_u64(std::bit_cast<std::uint64_t>(v)); }

std::uint64_t SipHasher13::finish() const {
    // Works on copies, so more can be written afterwards.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The tail holds at most 7 bytes, leaving the top byte for the length modulo 256: after 10
    // bytes it is 0x0a.
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const unsigned char> data, std::uint64_t k0, std::uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.write(data.data(), data.size());
    return h.finish();
}

}  // namespace kelvane
