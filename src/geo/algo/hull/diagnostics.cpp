/*
 * Turns the hull's internal state into diagnostic output: text lines on standard error, and whole
 * files that hold an image or a band. A dump opens its file, writes it in chunks through a small
 * owning wrapper that remembers the first error, closes it, and then reports the outcome as one
 * line. The dump functions return nothing, so a write error shows up only in that line.
 * Environment variables pass through one helper that checks their encoding, so a value that is
 * malformed UTF-8 counts as unset.
 */
#include "geo/algo/hull/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/float_format.hpp"

namespace kelvane::geo::algo::hull::diagnostics {
namespace {

// A file opened for writing (created or truncated, 0o666 less the umask, close-on-exec); writes after
// the first failure are skipped.
class OutFile {
public:
    explicit OutFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~OutFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor, and a copy would close the same descriptor a second time.
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool is_open() const { return fd_ >= 0; }
    void write(const char* data, std::size_t size) {
        while (ok_ && size > 0) {
            // One call may take fewer bytes than asked for: if 4096 of 65536 are taken, the loop
            // goes on with the other 61440. An interrupted call is repeated with the same data.
            const ssize_t w = ::write(fd_, data, size);
            if (w < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                return;
            }
            data += w;
            size -= static_cast<std::size_t>(w);
        }
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    // Closes the file; when a write or the close failed, removes the partial file (a regular file
    // only: a device or pipe named by the path is left alone) and gives the reason.  `path` is the
    // one opened.
    std::optional<std::string> finish(const std::string& path) {
        struct stat st {};
        // The file type has to be read while the descriptor is still open; the removal below
        // depends on it.
        const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        // A close error is recorded only when the writes went well, so the reason given is that of
        // the first failure.
        if (::close(fd_) != 0 && ok_) fail(errno);
        // Keeps the destructor from closing the descriptor again.
        fd_ = -1;
        if (ok_) return std::nullopt;
        if (regular) ::unlink(path.c_str());
        return std::string(std::strerror(error_));
    }

private:
    void fail(int error) {
        ok_ = false;
        error_ = error;
    }

    int fd_;
    bool ok_ = true;
    int error_ = 0;
};

}  // namespace

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // The range of the second byte depends on the lead byte, which rules out overlong forms:
        // E0 80 80 fails because E0 raises lo to A0.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // Tested before the following bytes are read, so a character cut off at the end is
        // rejected without reading past it.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> environment_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
}

bool tracing() { return environment_text("KELVANE_HULL_TRACE").has_value(); }

void write_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string plain(double v) { return format_float_plain(v); }

std::string fixed(double v, int precision) {
    std::string s;
    append_float_fixed(s, v, precision, 0);
    return s;
}

namespace {

// The line that ends a dump: done, or failed and removed.
void report(std::string_view what, const std::string& path, const std::optional<std::string>& failure) {
    if (failure) write_line("[hull] failed to dump " + std::string(what) + " to " + path + ": " + *failure + "\n");
    else write_line("[hull] dumped " + std::string(what) + " to " + path + "\n");
}

}  // namespace

void dump_image(const std::string& path, std::span<const std::uint8_t> image, std::size_t width,
                std::size_t height) {
    OutFile f(path);
    if (!f.is_open()) return;
    f.write("P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    char chunk[65536];
    for (std::size_t at = 0; at < image.size();) {
        const std::size_t m = std::min(image.size() - at, sizeof chunk);
        for (std::size_t k = 0; k < m; ++k) chunk[k] = image[at + k] ? char(255) : char(0);
        f.write(chunk, m);
        at += m;
    }
    report("image", path, f.finish(path));
}

void dump_band(const std::string& path, std::span<const Point2> band) {
    const std::string band_path = path + ".band.txt";
    OutFile f(band_path);
    if (!f.is_open()) return;
    std::string text;
    for (const Point2& p : band) {
        append_float_plain(text, p.x);
        text += ' ';
        append_float_plain(text, p.y);
        text += '\n';
        if (text.size() >= 65536) {
            f.write(text);
            text.clear();
        }
    }
    // Writes what is left under the chunk size. An empty band writes nothing and is still
    // reported, leaving an empty file.
    f.write(text);
    report("band", band_path, f.finish(band_path));
}

}  // namespace kelvane::geo::algo::hull::diagnostics
