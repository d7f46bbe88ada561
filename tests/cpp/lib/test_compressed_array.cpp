// CompressedArray paths that only C++ callers reach: byte counts and destination lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "lib/compressed_array.hpp"

namespace test_compressed_array {

using kelvane::CompressedArray;
using kelvane::Dtype;
using kelvane::KelvaneError;

// The byte count is checked against the element width: 5 is no multiple of 4, so both four-byte
// types are refused, while UInt8 takes the same five bytes as five elements.
TEST(CompressedArray, ByteCountMustBeWholeElements) {
    std::vector<std::byte> five(5);
    auto r = CompressedArray::from_bytes(five, {5}, Dtype::Float32);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), KelvaneError::memory_error("byte count 5 is not a multiple of 4 for Float32"));
    EXPECT_FALSE(CompressedArray::from_bytes(five, {5}, Dtype::Int32));
    EXPECT_TRUE(CompressedArray::from_bytes(five, {5}, Dtype::UInt8));
}

TEST(CompressedArray, ThresholdAndRoundTrips) {
    for (std::size_t n : {0u, 1023u, 1024u, 100000u}) {
        std::vector<float> v(n);
        std::iota(v.begin(), v.end(), 0.5f);
        auto a = CompressedArray::from_vec_f32(v).value();
        // The sizes straddle the threshold: 1023 floats make 4092 bytes and stay raw, 1024 make
        // 4096 and are compressed. An empty array stays raw too.
        EXPECT_EQ(a.compressed(), n * 4 > 4095) << n;
        EXPECT_EQ(a.uncompressed_size(), n * 4);
        EXPECT_EQ(a.shape(), std::vector<std::uint64_t>{n});
        EXPECT_EQ(a.decompress_to_vec_f32().value(), v);
    }
    std::vector<std::int32_t> i(5000);
    std::iota(i.begin(), i.end(), -2500);
    auto a = CompressedArray::from_vec_i32(i).value();
    EXPECT_EQ(a.dtype(), Dtype::Int32);
    // Reading an Int32 array as u8 returns its stored bytes without converting values, so 5000
    // elements give 20000 bytes that must equal the source memory.
    auto bytes = a.decompress_to_vec_u8().value();
    ASSERT_EQ(bytes.size(), i.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), i.data(), bytes.size()), 0);
}

TEST(CompressedArray, DestinationLengthIsChecked) {
    std::vector<float> small(10, 1.0f), large(5000, 2.0f);
    auto raw = CompressedArray::from_vec_f32(small).value();
    // One byte short of the 40 that ten floats need. This array is below the threshold, so the raw
    // path reports both lengths.
    std::vector<std::byte> dst(39);
    auto r = raw.decompress_into(dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), KelvaneError::value_error("destination holds 39 bytes, the array 40"));

    auto packed = CompressedArray::from_vec_f32(large).value();
    // Four bytes more than the 20000 the frame yields, so the data ends before the destination is
    // full.
    std::vector<std::byte> more(20004);
    auto m = packed.decompress_into(more);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), KelvaneError::value_error("failed to fill whole buffer"));
    // Fewer bytes than the frame holds: only those are produced.
    std::vector<float> part(100);
    ASSERT_TRUE(packed.decompress_into(std::as_writable_bytes(std::span<float>(part))));
    EXPECT_EQ(part, std::vector<float>(100, 2.0f));
}

TEST(CompressedArray, EachCallOnAThreadStartsItsOwnFrame) {
    // Calls on one thread share a decompression context: one left inside a frame (a short destination)
    // or after a failure must not carry into the next call's frame.
    std::vector<float> va(5000), vb(7000);
    std::iota(va.begin(), va.end(), 0.25f);
    // Values cycle between -500 and 499, unlike the steadily rising ones in va, so output carried
    // over from the other array would show.
    for (std::size_t i = 0; i < vb.size(); ++i) vb[i] = static_cast<float>((i * 37) % 1000) - 500.0f;
    auto a = CompressedArray::from_vec_f32(va).value();
    auto b = CompressedArray::from_vec_f32(vb).value();
    // Both arrays must be compressed, or the calls below would not exercise the shared context.
    ASSERT_TRUE(a.compressed() && b.compressed());

    std::vector<float> part(100);
    ASSERT_TRUE(a.decompress_into(std::as_writable_bytes(std::span<float>(part))));
    EXPECT_EQ(part, std::vector<float>(va.begin(), va.begin() + 100));
    // The call before stopped after 400 of 20000 bytes, so b decodes correctly only if its own
    // frame is started afresh.
    EXPECT_EQ(b.decompress_to_vec_f32().value(), vb);

    std::vector<std::byte> more(va.size() * 4 + 4);
    auto m = a.decompress_into(more);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), KelvaneError::value_error("failed to fill whole buffer"));
    EXPECT_EQ(b.decompress_to_vec_f32().value(), vb);
    EXPECT_EQ(a.decompress_to_vec_f32().value(), va);
}

}  // namespace test_compressed_array
