#include "lib/compressed_array.hpp"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kelvane {
namespace {

constexpr int k_level = 3;

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Each thread keeps one decompression context for its later calls: a new one costs about 20 us (its
// 96 KB of tables, faulted in again), as much as decoding a 40 KB array.  A context that has grown
// buffers (a destination shorter than the frame's content is decoded through them) is not kept.
constexpr std::size_t k_kept_dctx_bytes = std::size_t{1} << 20;

struct ThreadDCtx {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx;
    ZSTD_DCtx* get() {
        if (!dctx) dctx.reset(ZSTD_createDCtx());
        return dctx.get();
    }
    void done() {
        if (dctx && ZSTD_sizeof_DCtx(dctx.get()) > k_kept_dctx_bytes) dctx.reset();
    }
};

ThreadDCtx& thread_dctx() {
    thread_local ThreadDCtx kept;
    return kept;
}

const char* dtype_name(Dtype d) {
    switch (d) {
        case Dtype::Float32: return "Float32";
        case Dtype::Int32: return "Int32";
        case Dtype::UInt8: return "UInt8";
    }
    return "?";
}

// One frame at level 3 with the source size pledged, so the frame header carries it and readers can
// decode in a single pass.  The frame goes into a scratch block of the worst-case size (only the pages
// written are touched) and is then copied once into a payload of its exact size.
bool compress_frame(std::span<const std::byte> src, std::vector<std::uint8_t>& out) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) return false;
    if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, k_level))) return false;
    if (ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), src.size()))) return false;
    const std::size_t bound = ZSTD_compressBound(src.size());
    if (ZSTD_isError(bound)) return false;
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[bound]);
    if (!scratch) return false;
    ZSTD_inBuffer in{src.data(), src.size(), 0};
    ZSTD_outBuffer ob{scratch.get(), bound, 0};
    // With room for the worst case one call completes the frame; loop in case it does not.
    for (;;) {
        const std::size_t left = ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) return false;
        if (left == 0) break;
        if (ob.pos == ob.size) return false;
    }
    out.assign(scratch.get(), scratch.get() + ob.pos);
    return true;
}

// Decodes the frame in `payload` into exactly destination.size() bytes.  With the whole frame as input
// and room for its content, zstd decodes in one pass straight into the destination.  Every round
// consumes input or produces output, or the loop ends.
Status decode_frame(ZSTD_DCtx* dctx, const std::vector<std::uint8_t>& payload, std::span<std::byte> destination) {
    ZSTD_inBuffer in{payload.data(), payload.size(), 0};
    ZSTD_outBuffer out{destination.data(), destination.size(), 0};
    while (out.pos < out.size) {
        const std::size_t in_before = in.pos, out_before = out.pos;
        const std::size_t ret = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(ret)) return fail(KelvaneError::value_error(ZSTD_getErrorName(ret)));
        if (out.pos == out.size) break;
        const bool frame_done = ret == 0;
        if ((frame_done && in.pos == in.size) || (in.pos == in_before && out.pos == out_before))
            return fail(KelvaneError::value_error("failed to fill whole buffer"));
    }
    return {};
}

}  // namespace

Result<CompressedArray> CompressedArray::from_bytes(std::span<const std::byte> bytes,
                                                    std::vector<std::uint64_t> shape,
                                                    Dtype dtype) {
    const std::size_t elem = dtype_size(dtype);
    if (bytes.size() % elem != 0) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "byte count %zu is not a multiple of %zu for %s", bytes.size(), elem,
                      dtype_name(dtype));
        return fail(KelvaneError::memory_error(msg));
    }
    CompressedArray a;
    a.shape_ = std::move(shape);
    a.uncompressed_size_ = bytes.size();
    a.dtype_ = dtype;
    if (bytes.size() <= k_compress_threshold) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        a.payload_.assign(p, p + bytes.size());
        a.compressed_ = false;
    } else {
        if (!compress_frame(bytes, a.payload_)) return fail(KelvaneError::memory_error("zstd compression"));
        a.compressed_ = true;
    }
    return a;
}

Result<CompressedArray> CompressedArray::from_vec_f32(std::vector<float> values) {
    return from_bytes(std::as_bytes(std::span<const float>(values)), {values.size()}, Dtype::Float32);
}

Result<CompressedArray> CompressedArray::from_vec_i32(std::vector<std::int32_t> values) {
    return from_bytes(std::as_bytes(std::span<const std::int32_t>(values)), {values.size()}, Dtype::Int32);
}

Status CompressedArray::decompress_into(std::span<std::byte> destination) const {
    if (!compressed_) {
        if (destination.size() != payload_.size()) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "destination holds %zu bytes, the array %zu", destination.size(),
                          payload_.size());
            return fail(KelvaneError::value_error(msg));
        }
        if (!payload_.empty()) std::memcpy(destination.data(), payload_.data(), payload_.size());
        return {};
    }
    ThreadDCtx& kept = thread_dctx();
    ZSTD_DCtx* dctx = kept.get();
    if (!dctx) return fail(KelvaneError::value_error("zstd decompression context"));
    // The kept context may stand inside a frame an earlier call left (a shorter destination, an error).
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    Status done = decode_frame(dctx, payload_, destination);
    kept.done();
    return done;
}

Result<std::vector<std::uint8_t>> CompressedArray::decompress_to_vec_u8() const {
    std::vector<std::uint8_t> out(uncompressed_size_);
    auto r = decompress_into(std::as_writable_bytes(std::span<std::uint8_t>(out)));
    if (!r) return fail(std::move(r.error()));
    return out;
}

Result<std::vector<float>> CompressedArray::decompress_to_vec_f32() const {
    std::vector<float> out(uncompressed_size_ / 4);
    auto r = decompress_into(std::as_writable_bytes(std::span<float>(out)));
    if (!r) return fail(std::move(r.error()));
    return out;
}

double CompressedArray::ratio() const {
    if (uncompressed_size_ == 0) return 1.0;
    return static_cast<double>(payload_.size()) / static_cast<double>(uncompressed_size_);
}

}  // namespace kelvane
