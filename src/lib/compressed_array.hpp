#pragma once
// An immutable typed array kept zstd-compressed in memory until it is needed (scene buffers,
// textures, material grids).  Payloads of 4095 bytes or less stay raw.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace kelvane {

enum class Dtype : std::uint8_t { Float32 = 0, Int32 = 1, UInt8 = 2 };

// Bytes per element of a dtype.
constexpr std::size_t dtype_size(Dtype d) { return d == Dtype::UInt8 ? 1 : 4; }

// Payloads above this many bytes are compressed.
inline constexpr std::size_t k_compress_threshold = 4095;

class CompressedArray {
public:
    // Compresses `bytes` (one zstd level-3 frame) when they exceed the threshold, else copies them.
    // Fails when the byte count is not a whole number of elements, or with "zstd compression" when
    // the encoder fails (memory exhausted).
    static Result<CompressedArray> from_bytes(std::span<const std::byte> bytes,
                                              std::vector<std::uint64_t> shape, Dtype dtype);
    static Result<CompressedArray> from_vec_f32(std::vector<float> values);
    static Result<CompressedArray> from_vec_i32(std::vector<std::int32_t> values);

    // Writes exactly destination.size() bytes of the uncompressed data into `destination`.
    // A raw array requires the destination to be exactly its size; a compressed one fails with
    // "failed to fill whole buffer" when its frame yields fewer bytes, or with zstd's error text.
    // Each thread keeps one decompression context (about 96 KB) between its calls.
    Status decompress_into(std::span<std::byte> destination) const;
    Result<std::vector<std::uint8_t>> decompress_to_vec_u8() const;
    Result<std::vector<float>> decompress_to_vec_f32() const;

    const std::vector<std::uint8_t>& payload() const { return payload_; }
    const std::vector<std::uint64_t>& shape() const { return shape_; }
    std::uint64_t uncompressed_size() const { return uncompressed_size_; }
    std::uint64_t compressed_size() const { return payload_.size(); }
    bool compressed() const { return compressed_; }
    Dtype dtype() const { return dtype_; }
    // compressed size / uncompressed size; 1.0 for an empty array.
    double ratio() const;

private:
    CompressedArray() = default;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint64_t> shape_;
    std::uint64_t uncompressed_size_ = 0;
    bool compressed_ = false;
    Dtype dtype_ = Dtype::UInt8;
};

}  // namespace kelvane
