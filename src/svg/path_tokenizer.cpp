/*
 * Cuts path data into segments over repeated calls to next, which carries the read position, the
 * letter to repeat and a pending comma from one call to the next. It settles the command first,
 * then takes that command's numbers through read_number and read_flag, which move the position
 * only on success. A failure is sticky: later calls return Error again, with the position left
 * where reading stopped.
 */
#include "svg/path_tokenizer.hpp"

#include "svg/text.hpp"

namespace kelvane::svg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_start(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Numbers taken by one segment of each command (upper case), or -1 for a letter that is no command.
int arg_count(char upper) {
    switch (upper) {
        case 'M': case 'L': case 'T': return 2;
        case 'H': case 'V': return 1;
        case 'C': return 6;
        case 'S': case 'Q': return 4;
        case 'A': return 7;
        case 'Z': return 0;
        default: return -1;
    }
}

char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void PathTokenizer::skip_white_space() {
    while (i_ < s_.size() && is_wsp(s_[i_])) ++i_;
}

void PathTokenizer::skip_separator() {
    skip_white_space();
    if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        skip_white_space();
    }
}

bool PathTokenizer::read_number(double& out) {
    const std::size_t start = i_;
    std::size_t j = i_;
    const std::size_t n = s_.size();
    if (j < n && (s_[j] == '+' || s_[j] == '-')) ++j;
    std::size_t digits = 0;
    while (j < n && is_digit(s_[j])) ++j, ++digits;
    if (j < n && s_[j] == '.') {
        ++j;
        while (j < n && is_digit(s_[j])) ++j, ++digits;
    }
    // Refuses a lone sign or point, while "5." and ".5" pass.
    if (digits == 0) return false;
    // An exponent only when digits follow the mark (and its sign): otherwise the mark is not ours.
    if (j < n && (s_[j] == 'e' || s_[j] == 'E')) {
        // k scans ahead so that j stays put when no exponent follows: "1e+" reads as 1 and leaves
        // "e+" unread.
        std::size_t k = j + 1;
        if (k < n && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (k < n && is_digit(s_[k])) {
            while (k < n && is_digit(s_[k])) ++k;
            j = k;
        }
    }
    if (!decimal_to_double(s_.substr(start, j - start), out)) return false;
    i_ = j;
    return true;
}

bool PathTokenizer::read_flag(double& out) {
    // One byte only: read_number would take "1110" as a single number.
    if (i_ >= s_.size() || (s_[i_] != '0' && s_[i_] != '1')) return false;
    out = s_[i_] == '1' ? 1.0 : 0.0;
    ++i_;
    return true;
}

PathTokenizer::Step PathTokenizer::next(PathSegment& out) {
    if (failed_) return Step::Error;
    const auto fail = [this] {
        failed_ = true;
        return Step::Error;
    };
    skip_white_space();
    if (i_ >= s_.size()) return after_comma_ ? fail() : Step::End;
    const char c = s_[i_];
    char letter;
    if (arg_count(to_upper(c)) >= 0) {
        if (after_comma_) return fail();
        if (last_ == 0 && c != 'M' && c != 'm') return fail();
        ++i_;
        letter = c;
        // Extra pairs after a move are lines.
        last_ = c == 'M' ? 'L' : c == 'm' ? 'l' : c;
    } else if (is_number_start(c)) {
        // Z takes no numbers, so repeating it would return segments without consuming a byte, and
        // a loop waiting for End would not finish.
        if (last_ == 0 || last_ == 'Z' || last_ == 'z') return fail();
        letter = last_;
    } else {
        return fail();
    }
    after_comma_ = false;
    const char upper = to_upper(letter);
    out.command = upper;
    // letter may come from last_: "m1 1 2 2" gives a relative M, then a relative L.
    out.absolute = letter == upper;
    const int count = arg_count(upper);
    if (count == 0) return Step::Segment;
    skip_white_space();
    for (int k = 0; k < count; ++k) {
        if (k > 0) skip_separator();
        const bool ok = upper == 'A' && (k == 3 || k == 4) ? read_flag(out.args[k]) : read_number(out.args[k]);
        if (!ok) return fail();
    }
    skip_white_space();
    // Taking the comma here lets the next call insist on a number: "M1,2,3,4" continues with an L,
    // "M1,2,L3,4" fails.
    if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        after_comma_ = true;
    }
    return Step::Segment;
}

}  // namespace kelvane::svg
