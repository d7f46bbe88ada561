#pragma once
// The SVG 1.1 path-data tokenizer: hands out one segment at a time, or one error at the first malformed
// spot.  It allocates nothing and reads each byte once.
//
// Numbers run together where a sign or a second point starts the next one ("1-2", "1.5.5"); arc flags
// are single digits ("1110 10" after the rotation reads flags 1 and 1, then 10 10); a number list
// repeats its command, extra pairs after M/m being L/l; the data must begin with M or m; a number right
// after Z, a comma with nothing after it, and a number that overflows to ±inf are malformed.
#include <array>
#include <cstddef>
#include <string_view>

namespace kelvane::svg {

struct PathSegment {
    char command = 0;      // upper-case letter: M L H V C S Q T A Z
    bool absolute = true;  // the letter was upper case
    // The numbers in the grammar's order; A: rx, ry, rotation, large-arc flag, sweep flag (0 or 1), x, y.
    std::array<double, 7> args{};
};

class PathTokenizer {
public:
    enum class Step { Segment, End, Error };

    explicit PathTokenizer(std::string_view text) : s_(text) {}

    // The next segment; End when only white space remains; Error from the first malformed spot on.
    Step next(PathSegment& out);
    // Bytes consumed so far.
    std::size_t position() const { return i_; }

private:
    bool read_number(double& out);
    bool read_flag(double& out);
    void skip_white_space();
    // White space, then at most one comma and more white space.
    void skip_separator();

    std::string_view s_;
    std::size_t i_ = 0;
    char last_ = 0;            // the command letter that a bare number list repeats; 0 before the first
    bool after_comma_ = false;  // a comma closed the previous segment: more numbers must follow
    bool failed_ = false;
};

}  // namespace kelvane::svg
