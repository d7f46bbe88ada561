#pragma once
// kelvane.ops.part.image_source: the Python classes of the two pixel sources, and VipsChunkSource, the
// lazy source over a host libvips image.  The lazy source calls into the host's Python binding, so it is
// an ImageSource of this layer; the core, the assemblers and their tests see only the interface.
//
// Assemblers read sources on worker threads with the interpreter lock released: VipsChunkSource takes
// the lock around each call into its image (one acquisition per read) and drops its reference to the
// image only with the lock held.  A drop on a thread without the lock is queued and released when the
// lock is next taken (by a source read, or the interpreter's next pending-call check); a worker never
// waits for the lock just to release.
#include <cstddef>
#include <cstdint>

#include "ops/part/image_source.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::part {

namespace core = ::kelvane::ops::part;

// A counted reference to a host object that may be dropped on any thread.  Copying takes a new
// reference and needs the lock.
class HostRef {
public:
    HostRef() = default;
    // Takes a new reference (the lock held).
    explicit HostRef(PyObject* o);
    HostRef(const HostRef& o);
    HostRef(HostRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    HostRef& operator=(HostRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~HostRef() { reset(); }
    // Drops the reference: at once with the lock held, otherwise queued.
    void reset() noexcept;
    PyObject* get() const { return p_; }

private:
    PyObject* p_ = nullptr;
};

// Releases the queued references; call with the lock held.
void release_deferred_host_refs();
// How many references wait for the lock.
std::size_t deferred_host_ref_count();

class VipsChunkSource final : public core::ImageSource {
public:
    static constexpr std::uint64_t k_default_threshold_mb = 256;

    // Reads `bands` (ValueError unless 1), `width` and `height` (ValueError when either is 0) with the lock
    // held; the threshold is threshold_mb mebibytes, saturated at the largest 64-bit value.
    static VipsChunkSource from_host(PyObject* image, std::uint64_t threshold_mb);

    core::ImageDimensions dimensions() const override { return {width_, height_}; }
    // 0 rows for a dst shorter than the rows asked for.  When a call into the image fails or its reply is
    // short, an ImageError "VipsChunkSource: slab read failed for rows {y_start}–{y1}: {why}", the why
    // being the host's exception as "Type: text" or the byte counts; the host's error is cleared.
    Result<std::uint32_t> read_slab(std::uint32_t y_start, std::uint32_t y_end,
                                    std::span<std::uint8_t> dst) const override;
    // write_to_memory() of the whole image when width * height is within the threshold; none above it or
    // when the read fails or comes back short.
    std::optional<core::Pixels> read_all() const override;
    bool is_cancelled() const override { return false; }

    // With the lock held: the reply of crop(0, y_start, width, rows).write_to_memory(), or null with the
    // host's exception pending.
    bind::Ref fetch_rows(std::uint32_t y_start, std::uint32_t rows) const;
    PyObject* host_image() const { return image_.get(); }
    std::uint64_t threshold_bytes() const { return threshold_; }
    // Drops the host image (the collector breaking a cycle); later reads fail.
    void drop_host_image() { image_.reset(); }

private:
    VipsChunkSource(HostRef image, std::uint64_t threshold, std::uint32_t width, std::uint32_t height)
        : image_(std::move(image)), threshold_(threshold), width_(width), height_(height) {}

    HostRef image_;
    std::uint64_t threshold_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// read_all of a source as bytes, or None (a lazy source's reply is handed on without a copy when it is
// exactly the image); the lock held.
bind::Ref read_all_bytes(const core::ImageSource& source);

// The raster of a NumPy-compatible 2-D array: numpy.asarray, its shape as (height, width) (any other shape
// is a conversion error), astype("uint8", copy=False), then its bytes in C order through the buffer
// protocol (a strided array is read in logical order).  A zero dimension raises ValueError `zero_message`.
core::WholeImageSource whole_image_from_array(PyObject* image, const char* zero_message);

}  // namespace kelvane::python::ops::part
