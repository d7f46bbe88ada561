/*
 * Builds docstrings in steps: a Door gathers parameters in signature order, and text() joins them
 * with the summary and trailing lines. The summary, closing and after texts are held as bare
 * pointers, so they must outlive the call to text(). define() runs one Door per table row and
 * hands the finished string to that row's add.
 */
#include "python/bind/record.hpp"

#include <deque>

namespace kelvane::python::bind {

namespace record_detail {
std::string joined_lines(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out;
}
}  // namespace record_detail

void Door::add(const char* name, const char* dflt, const char* doc, bool documented, bool field) {
    params_.push_back(Entry{name, dflt, doc ? doc : "", documented, field});
}

Door& Door::param(const Param& p) {
    add(p.name, p.dflt, p.doc, p.doc != nullptr, false);
    return *this;
}

Door& Door::summary(const char* text) {
    summary_ = text;
    return *this;
}

Door& Door::closing(const char* text) {
    closing_ = text;
    return *this;
}

Door& Door::after(const char* text) {
    after_ = text;
    return *this;
}

Door& Door::wording(std::size_t k) {
    wording_ = k;
    return *this;
}

Door& Door::without_field_lines() {
    field_lines_ = false;
    return *this;
}

// A deque never moves its elements when it grows at the end, so pointers returned earlier stay
// valid, even for short strings stored inside the object itself.
const char* kept_text(std::string text) {
    static std::deque<std::string> kept;
    return kept.emplace_back(std::move(text)).c_str();
}

const char* Door::text() const {
    // Docstrings live as long as the process: the signature parser and the method tables keep them.
    std::string t = name_ + "(";
    // Parameters a and b with default 2.0 on a callable f give "f(a, b=2.0)" before the "--" line.
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (i) t += ", ";
        t += params_[i].name;
        if (params_[i].dflt) t += std::string("=") + params_[i].dflt;
    }
    t += ")\n--\n\n";
    if (summary_) t += summary_;
    std::string lines;
    // Turning field lines off drops only entries added by fields(); those added by param() keep
    // theirs.
    for (const Entry& e : params_)
        if (e.documented && (field_lines_ || !e.field))
            lines += (lines.empty() ? "" : "\n") + (":param " + e.name + ": " + e.doc);
    if (closing_) lines += (lines.empty() ? "" : "\n") + std::string(closing_);
    if (!lines.empty()) t += "\n\n" + lines;
    if (after_) t += std::string("\n\n") + after_;
    return kept_text(std::move(t));
}

void define(Module& m, std::span<const Function> rows) {
    for (const Function& f : rows) {
        Door d(f.name);
        for (std::size_t i = 0; i < f.count; ++i) d.param(f.params[i]);
        d.summary(f.summary);
        if (f.closing) d.closing(f.closing);
        f.add(m, d.text());
    }
}

}  // namespace kelvane::python::bind
