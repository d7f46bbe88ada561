#pragma once
// SipHash-1-3 (one compression round per block, three finalisation rounds), the keyed 64-bit hash used
// for value hashes and cache keys.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane {

std::uint64_t siphash13(std::span<const unsigned char> data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Incremental form: feed bytes in any pieces; `finish` gives the same value as one call over all of them.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(const void* data, std::size_t n);
    void write_u64(std::uint64_t v);  // little-endian
    void write_f64(double v);         // its bit pattern, little-endian
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
    void block(std::uint64_t m);
};

}  // namespace kelvane
