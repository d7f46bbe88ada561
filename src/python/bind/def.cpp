/*
 * Reads the text signature at the head of a docstring at registration, then matches the arguments
 * of each call against it. Signature::parse finds the parameter list with a scan that knows quotes
 * and brackets, splits it, and stores names, literal defaults and counts. The Call constructor
 * fills one slot per parameter from that record, first by position, then by keyword, and refuses a
 * call that leaves a required slot empty. Call::with_tuple lays out a tuple and a dictionary as
 * the same kind of array and goes through that constructor. Slots hold borrowed references, so a
 * Call must not outlive its arguments.
 */
#include "python/bind/def.hpp"

#include <cstdlib>
#include <deque>

#include "lib/assert.hpp"
#include "python/bind/registry.hpp"

namespace kelvane::python::bind {
namespace {

[[noreturn]] void malformed(const char* doc, const char* why) {
    raise_format(PyExc_SystemError, "malformed text signature (%s): %.80s", why, doc);
}

// Strips only spaces and newlines, and gives a view into the same text, so the result lives no
// longer than the docstring.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Bytes from 0x80 up are accepted undecoded, which lets UTF-8 names through. The cast matters
// where char is signed: there such bytes are negative and would fail the comparison.
bool is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              static_cast<unsigned char>(c) >= 0x80))
            return false;
    return true;
}

// Walks `text` from `from`, skipping quoted strings, and calls at(i, depth) at each character outside
// quotes with the bracket depth before it; stops when at() returns true.  Gives the stopping index or npos.
template <class F>
std::size_t scan(const char* doc, std::string_view text, std::size_t from, F&& at) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // Skips the escaped character, so the \' in 'it\'s' does not end the string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        // Returning here leaves the rest unread: an apostrophe in the prose after the signature is
        // not taken for an open quote, and the balance checks below apply only to a walk that
        // reaches the end.
        if (at(i, depth)) return i;
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if ((c == ')' || c == ']' || c == '}') && --depth < 0) malformed(doc, "unbalanced brackets");
    }
    if (quote) malformed(doc, "unbalanced quotes");
    if (depth != 0) malformed(doc, "unbalanced brackets");
    return std::string_view::npos;
}

// The top-level comma-separated items between the parentheses (defaults may hold brackets and quotes).
std::vector<std::string_view> split_params(const char* doc, std::string_view inner) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    scan(doc, inner, 0, [&](std::size_t i, int depth) {
        // Only commas at depth 0 separate items: "a, b=(1, 2)" gives "a" and "b=(1, 2)", because
        // the second comma is met at depth 1.
        if (inner[i] == ',' && depth == 0) {
            out.push_back(trim(inner.substr(start, i - start)));
            start = i + 1;
        }
        return false;
    });
    std::string_view last = trim(inner.substr(start));
    // An empty list gives no items, but a trailing comma gives an empty last one: "a," becomes "a"
    // and "", and parse then refuses "" as a parameter name.
    if (!last.empty() || !out.empty()) out.push_back(last);
    return out;
}

// The closing parenthesis of the parameter list that opens at `open`.
std::size_t closing_paren(const char* doc, std::string_view text, std::size_t open) {
    // The scan starts on the opening parenthesis itself, which raises the depth to 1, so the match
    // is the ")" seen at depth 1. In "f(a=(1, 2))" the inner ")" is seen at depth 2 and passed
    // over.
    const std::size_t close = scan(doc, text, open, [&](std::size_t i, int depth) { return depth == 1 && text[i] == ')'; });
    if (close == std::string_view::npos) malformed(doc, "no closing parenthesis");
    return close;
}

// A default's text as a Python value: True, False, None and number literals; null for anything else
// (`...`, expressions), whose value the C++ side supplies.  Never released: signatures outlive the
// interpreter.
Ref literal(std::string_view text) {
    if (text == "True") return Ref::borrow(Py_True);
    if (text == "False") return Ref::borrow(Py_False);
    if (text == "None") return Ref::borrow(Py_None);
    const std::string t(text);
    // "..." gets past this test because it starts with a dot. strtod then converts nothing and
    // leaves end on the first dot, so the result is null. Likewise "0x10" stops at the "x" and
    // gives null.
    if (t.empty() || !(t[0] == '-' || t[0] == '.' || (t[0] >= '0' && t[0] <= '9'))) return {};
    char* end = nullptr;
    const bool is_float = t.find_first_of(".eE") != std::string::npos;
    if (is_float) {
        const double v = std::strtod(t.c_str(), &end);
        if (*end != '\0') return {};
        return own(PyFloat_FromDouble(v));
    }
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (*end != '\0') return {};
    return own(PyLong_FromLongLong(v));
}

// For "f(a, b=1)" called with three arguments, required is 1 and maxpos is 2, so the text reads
// "takes at most 2 positional arguments (3 given)". The "no arguments" wording is kept for calls
// without keywords.
[[noreturn]] void too_many(const Signature& s, Py_ssize_t given, bool keywords) {
    const std::size_t maxpos = s.max_positional;
    if (maxpos == 0 && !keywords)
        raise_format(PyExc_TypeError, "%s() takes no arguments (%zd given)", s.name.c_str(), given);
    raise_format(PyExc_TypeError, "%s() takes %s %zu positional argument%s (%zd given)", s.name.c_str(),
                 s.required < maxpos ? "at most" : "exactly", maxpos, maxpos == 1 ? "" : "s", given);
}

}  // namespace

// As an example, "f(a, b=1, *, c=None)" gives params a, b, c, required 1, max_positional 2, and
// defaults null, 1, None. The entries of params, defaults, cnames and keywords at one index
// describe the same parameter.
const Signature& Signature::parse(const char* doc) {
    // Signatures live as long as the process: bound entry points keep a pointer to theirs.
    static std::deque<Signature> store;
    if (!doc) raise(PyExc_SystemError, "a bound function needs a docstring with its text signature");
    const std::string_view text(doc);
    const std::size_t open = text.find('(');
    const std::size_t eol = text.find('\n');
    // The parenthesis must open on the first line, so one in the prose below cannot be mistaken
    // for the parameter list.
    if (open == std::string_view::npos || (eol != std::string_view::npos && eol < open))
        malformed(doc, "no parameter list");
    Signature s;
    s.name = std::string(trim(text.substr(0, open)));
    if (!is_identifier(s.name)) malformed(doc, "the name is not an identifier");
    const std::size_t close = closing_paren(doc, text, open);
    // close + 1 is at most text.size(), where substr gives an empty view instead of throwing, and
    // a tail shorter than the marker simply compares unequal.
    if (text.substr(close + 1, 5) != "\n--\n\n" && close + 1 != text.size() &&
        text.substr(close + 1, 4) != "\n--\n")
        malformed(doc, "the signature must be followed by a line \"--\"");
    bool keyword_only = false, seen_default = false;
    std::size_t positional_only = 0;
    const auto items = split_params(doc, text.substr(open + 1, close - open - 1));
    for (std::size_t k = 0; k < items.size(); ++k) {
        std::string_view item = items[k];
        // The marker takes no place in params, so argument 0 of a method is the first one after
        // $self.
        if (k == 0 && (item == "$self" || item == "$cls" || item == "$module" || item == "$type")) {
            s.bound = true;
            continue;
        }
        // Counts the parameters so far: in "f(a, /, b)" it is 1, so a cannot be given by keyword
        // and b can.
        if (item == "/") {
            positional_only = s.params.size();
            continue;
        }
        if (item == "*") {
            if (keyword_only) malformed(doc, "two keyword-only markers");
            keyword_only = true;
            s.max_positional = s.params.size();
            continue;
        }
        if (item.starts_with("**")) malformed(doc, "**kwargs is not supported");
        // The name after the star is not recorded; the extra arguments are reached through rest().
        if (item.starts_with("*")) {
            if (keyword_only) malformed(doc, "*args after the keyword-only marker");
            keyword_only = true;
            s.var_positional = true;
            s.max_positional = s.params.size();
            continue;
        }
        const std::size_t eq = item.find('=');
        const std::string_view pname = trim(item.substr(0, eq));
        if (!is_identifier(pname)) malformed(doc, "a parameter name is not an identifier");
        if (eq != std::string_view::npos) {
            seen_default = true;
            // release() hands the reference to the raw pointer in defaults. A default that is no
            // plain literal is stored as null, yet the parameter still counts as optional.
            s.defaults.push_back(literal(trim(item.substr(eq + 1))).release());
        } else {
            s.defaults.push_back(nullptr);
            // This holds across the "*" too. It keeps the required parameters a prefix of params,
            // which the constructor of Call relies on when it checks only the first `required`
            // slots.
            if (seen_default) malformed(doc, "a parameter without a default follows one with a default");
            ++s.required;
        }
        s.params.emplace_back(pname);
    }
    if (!keyword_only) s.max_positional = s.params.size();
    // Call keeps its slots in a fixed array of this size.
    if (s.params.size() > Call::k_max_params) malformed(doc, "too many parameters");
    // A deque does not move its elements on push_back, so references to earlier signatures stay
    // valid. The C strings are taken only now, when params has its final size; a growing vector
    // would move short strings and leave those pointers dangling.
    store.push_back(std::move(s));
    Signature& kept = store.back();
    for (std::size_t i = 0; i < kept.params.size(); ++i) {
        kept.cnames.push_back(kept.params[i].c_str());
        // Positional-only parameters have no keyword: a null entry never matches.
        if (i < positional_only) {
            kept.keywords.emplace_back();
            continue;
        }
        kept.keywords.push_back(Ref::borrow(Registry::name(kept.params[i])));
    }
    return kept;
}

// For "f(a, b=1, *, c=None)" called as f(1, c=3), args is [1, 3], nargs is 1 and kwnames is
// ("c",). Slot 0 gets 1, slot 2 gets args[1 + 0], and slot 1 stays null for the absent b.
Call::Call(const Signature& sig, PyObject* self_, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : self(self_), sig_(sig) {
    const std::size_t n = sig.params.size();
    KELVANE_ASSERT(n <= k_max_params && sig.max_positional <= n && sig.required <= n);
    std::size_t npos = static_cast<std::size_t>(nargs);
    if (npos > sig.max_positional) {
        if (!sig.var_positional) too_many(sig, nargs, kwnames != nullptr);
        // The span points into the caller's array and copies nothing, so it is valid only as long
        // as args is.
        rest_ = std::span<PyObject* const>(args + sig.max_positional, npos - sig.max_positional);
        npos = sig.max_positional;
    }
    for (std::size_t i = 0; i < npos; ++i) slots_[i] = args[i];
    if (kwnames && n == 0 && sig.var_positional && PyTuple_GET_SIZE(kwnames) > 0)
        raise_format(PyExc_TypeError, "%s() takes no keyword arguments", sig.name.c_str());
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // The first pass compares pointers only. The second, by text, runs when that finds
            // nothing, as for a key string built at run time.
            std::size_t i = 0;
            while (i < n && sig.keywords[i].get() != key) ++i;
            if (i == n) {
                if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
                i = 0;
                while (i < n && !(sig.keywords[i] && PyUnicode_Compare(sig.keywords[i].get(), key) == 0)) ++i;
                // PyUnicode_Compare returns -1 both for "less" and for failure, so only the error
                // indicator tells them apart.
                if (PyErr_Occurred()) throw Error{};
            }
            if (i == n)
                raise_format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key, sig.name.c_str());
            if (slots_[i])
                raise_format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)",
                             sig.name.c_str(), sig.cnames[i], static_cast<int>(i + 1));
            // Keyword values follow all positional ones, so the offset is nargs and not npos,
            // which may have been cut: with "f(a, *rest, k=None)" and f(1, 2, 3, k=4), npos is 1
            // but the value is at args[3].
            slots_[i] = args[nargs + k];
        }
    }
    for (std::size_t i = 0; i < sig.required; ++i)
        if (!slots_[i])
            raise_format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", sig.name.c_str(),
                         sig.cnames[i], i + 1);
}

std::size_t Call::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < sig_.params.size(); ++i)
        if (sig_.params[i] == name) return i;
    return std::string_view::npos;
}

// For names fixed in the binding code: a miss is reported as SystemError, whereas index_of lets
// the caller handle it.
std::size_t Call::place_of(std::string_view name) const {
    const std::size_t i = index_of(name);
    if (i == std::string_view::npos)
        raise(PyExc_SystemError, sig_.name + "() has no parameter " + std::string(name));
    return i;
}

PyObject* Call::given_or_default(std::size_t i) const {
    if (i == std::string_view::npos) return nullptr;
    return slots_[i] ? slots_[i] : sig_.defaults[i];
}

// Lays the values out as positional ones first, then keyword ones in the order of kwnames: (1,)
// with {"b": 2} becomes [1, 2], nargs 1 and ("b",). A null args or kwargs counts as empty.
void Call::with_tuple(const Signature& sig, PyObject* self, PyObject* args, PyObject* kwargs,
                      const std::function<void(const Call&)>& body) {
    const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    // Owned copies: the dictionary cannot change under the call.
    std::vector<Ref> values;
    values.reserve(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(Ref::borrow(PyTuple_GET_ITEM(args, i)));
    Ref kwnames;
    if (nkw > 0) {
        kwnames = own(PyTuple_New(nkw));
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        // Nothing in this walk runs Python code; each key and value is held before the call runs.
        while (PyDict_Next(kwargs, &pos, &key, &value) && k < nkw) {
            // PyTuple_SET_ITEM takes over the reference it is given, hence the release().
            PyTuple_SET_ITEM(kwnames.get(), k++, Ref::borrow(key).release());
            values.push_back(Ref::borrow(value));
        }
    }
    std::vector<PyObject*> raw;
    raw.reserve(values.size());
    for (const Ref& v : values) raw.push_back(v.get());
    // The Call and the arrays behind it end with this function, so body must not keep the Call or
    // its borrowed pointers.
    body(Call(sig, self, raw.data(), nargs, kwnames.get()));
}

}  // namespace kelvane::python::bind
