// Sections and state blocks of kelvane.ops.Ops: the classes OpsSection, OpsSectionRange (kelvane.ops) and
// StateBlock (kelvane.ops.types), and the Ops methods that read them.  The objects hold copies of the
// index lists and do not follow later changes of the Ops; an index list applied to an Ops it does not
// fit raises IndexError "index out of range" before anything is built.
#include <cstdio>
#include <optional>
#include <string>

#include "ops/container/structure.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {

namespace st = core::container::structure;

// The Python value of a state block: its name copied into a string.
struct PyStateBlock {
    // Empty for an unnamed block, which Python sees as None; a block whose name has zero length
    // still gets a string.
    std::optional<std::string> name;
    // Positions in the command sequence of the Ops the block was read from. They mean nothing
    // without that Ops, which is why every content method takes one.
    st::IndexList marker_indices;
    st::IndexList content_indices;
};

namespace {

// The name is a view into storage the block does not own here, so it is copied; the Python object
// may outlive the Ops. A null name must be tested first and leaves the optional empty.
PyStateBlock to_py_block(const st::StateBlock& b) {
    PyStateBlock out;
    if (!b.name.is_null()) out.name.emplace(b.name.view());
    out.marker_indices = b.marker_indices;
    out.content_indices = b.content_indices;
    return out;
}

bind::Ref block_list(std::vector<st::StateBlock>&& blocks) {
    // The list starts with null slots. If a wrap below throws, releasing the list is still
    // correct, because list deallocation skips slots that were not filled.
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(blocks.size())));
    // PyList_SET_ITEM takes over the reference it is given, hence the release() on each new
    // object; keeping the Ref as the owner would drop the same reference twice.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::wrap<PyStateBlock>(to_py_block(blocks[i])).release());
    return list;
}

// A state-block walk's failure: IndexError for a foreign index, else RuntimeError with the displayed text.
[[noreturn]] void raise_walk(const st::IndexListError& e) {
    // This test must come first: e.error is dereferenced only once the out-of-range case has been
    // excluded.
    if (e.out_of_range()) bind::raise(PyExc_IndexError, "index out of range");
    bind::raise(PyExc_RuntimeError, e.error->message());
}

// The common exit of the state-block queries. A failed walk does not return from raise_walk, so
// the dereference below sees a valid result; finding no block is not a failure and gives an empty
// list.
bind::Ref blocks_or_raise(st::IndexListResult<std::vector<st::StateBlock>>&& r) {
    if (!r) raise_walk(r.error());
    return block_list(std::move(*r));
}

// The common path behind the content methods of sections, blocks and Ops. The indices come from
// the section or block, the commands from the Ops passed in, and the result is a separate Ops, so
// editing it leaves the source unchanged.
bind::Ref content_of(const core::Ops& ops, const st::IndexList& indices) {
    auto out = st::ops_from_indices(ops, indices);
    if (!out) bind::raise(PyExc_IndexError, "index out of range");
    return new_ops(std::move(*out));
}

template <class Section>
bind::Ref section_list(std::vector<Section>&& sections) {
    // Filled like the list in block_list, but each section is moved into its Python object, which
    // leaves the vector's elements unusable afterwards.
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(sections.size())));
    for (std::size_t i = 0; i < sections.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::wrap<Section>(std::move(sections[i])).release());
    return list;
}

// ---- representations ------------------------------------------------------------------------------

void append_indices(std::string& s, const st::IndexList& v) {
    // Writes the form of a Python list: indices 3, 4 and 9 give "[3, 4, 9]", and an empty list
    // gives "[]".
    s += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The separator goes before each element except the first, so none trails at the end.
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    s += ']';
}

// A name in double quotes, with backslash escapes for quotes, backslashes and control characters.
void append_quoted(std::string& s, std::string_view text) {
    s += '"';
    for (const char ch : text) {
        // The range test below needs the unsigned value. Where char is signed, the bytes of a
        // non-ASCII UTF-8 character are negative and would pass as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            case '\0': s += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    s += buf;
                } else {
                    // Bytes from 0x80 up also land here and are copied unchanged, so multi-byte
                    // UTF-8 characters stay whole and the text can still become a Python string.
                    s += ch;
                }
        }
    }
    s += '"';
}

// A section without type or mode, with content 0 and 1 and no markers, reads
// OpsSection(section_type=None, raster_mode=None, marker_indices=[], content_indices=[0, 1]).
// Values that are present are wrapped in Some(...).
template <class Section>
std::string section_repr(const char* cls, const Section& v) {
    std::string s = cls;
    s += "(section_type=";
    // Both branches are spelled as std::string because the conditional needs one common type.
    s += v.section_type ? "Some(" + std::string(core::debug_name(*v.section_type)) + ")" : std::string("None");
    s += ", raster_mode=";
    s += v.raster_mode ? "Some(" + std::string(core::debug_name(*v.raster_mode)) + ")" : std::string("None");
    s += ", marker_indices=";
    append_indices(s, v.marker_indices);
    s += ", content_indices=";
    append_indices(s, v.content_indices);
    s += ')';
    return s;
}

template <class Section>
PyObject* section_repr_slot(PyObject* o) {
    // The interpreter calls this slot as a C function, so no C++ exception may leave it. The
    // guard's last argument is the null that signals an error to the caller.
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<Section> g(o);
        // Both section classes share this function; the template argument alone picks the printed
        // name.
        const char* cls = std::is_same_v<Section, st::OpsSection> ? "OpsSection" : "OpsSectionRange";
        return bind::to_py(section_repr(cls, *g)).release();
    }, static_cast<PyObject*>(nullptr));
}

PyObject* block_repr_slot(PyObject* o) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PyStateBlock> g(o);
        std::string s = "StateBlock(name=";
        // The quoting keeps a block named None, printed as Some("None"), apart from an unnamed
        // one, printed as None.
        if (g->name) {
            s += "Some(";
            append_quoted(s, *g->name);
            s += ')';
        } else {
            s += "None";
        }
        s += ", marker_indices=";
        append_indices(s, g->marker_indices);
        s += ", content_indices=";
        append_indices(s, g->content_indices);
        s += ')';
        return bind::to_py(s).release();
    }, static_cast<PyObject*>(nullptr));
}

// ---- attributes -----------------------------------------------------------------------------------

template <class Section>
bind::Ref section_type_of(const Section& s) {
    // Serves as the getter of the read-only attribute for both section classes; an absent type
    // becomes Python's None.
    return s.section_type ? new_section_type(*s.section_type) : bind::none();
}
template <class Section>
bind::Ref raster_mode_of(const Section& s) {
    return s.raster_mode ? new_raster_mode(*s.raster_mode) : bind::none();
}

// ---- methods of the classes ---------------------------------------------------------------------

template <class Section>
bind::Out section_content_method(const bind::Call& a) {
    // The Ops argument is converted before the receiver is borrowed. Both are then held while the
    // commands are copied.
    const auto ops = a.get<OpsArg>(0);
    const bind::Shared<Section> self(a.self);
    return content_of(*ops, self->content_indices);
}

bind::Out section_state_blocks(const bind::Call& a) {
    const auto ops = a.get<OpsArg>(0);
    const bind::Shared<st::OpsSection> self(a.self);
    return blocks_or_raise(st::state_blocks(*ops, *self));
}

// The block alone decides the result; the section it is called on is not consulted. The outcome
// equals that of content() on the block itself with the same Ops.
bind::Out section_state_block_content(const bind::Call& a) {
    auto [ops, block] = a.get_all<OpsArg, bind::Shared<PyStateBlock>>();
    return content_of(*ops, block->content_indices);
}

bind::Out section_state_blocks_by_name(const bind::Call& a) {
    auto [ops, pattern] = a.get_all<OpsArg, std::string>();
    // Taken after the pattern has been converted into a string owned by this call. The walk gets
    // the two index lists of the section rather than the section object.
    const bind::Shared<st::OpsSection> self(a.self);
    return blocks_or_raise(st::state_blocks_by_name(*ops, self->marker_indices, self->content_indices, pattern));
}

bind::Out block_content(const bind::Call& a) {
    const auto ops = a.get<OpsArg>(0);
    const bind::Shared<PyStateBlock> self(a.self);
    return content_of(*ops, self->content_indices);
}

// ---- methods of Ops -------------------------------------------------------------------------------

using Read = bind::Shared<core::Ops>;

// The temporary Read lives until the end of the full expression, so the shared borrow covers both
// the walk and the building of the list. The other one-line methods below rely on the same rule.
bind::Out sections(const bind::Call& a) { return section_list(st::iter_sections(*Read(a.self))); }
bind::Out section_ranges(const bind::Call& a) { return section_list(st::iter_section_ranges(*Read(a.self))); }

bind::Out sections_by_type(const bind::Call& a) {
    // Converted in a statement of its own, so a wrong argument raises before the Ops is borrowed.
    const core::SectionType t = a.get<SectionTypeArg>(0);
    return section_list(st::sections_by_type(*Read(a.self), t));
}

bind::Out sections_by_mode(const bind::Call& a) {
    const core::RasterMode m = a.get<RasterModeArg>(0);
    return section_list(st::sections_by_mode(*Read(a.self), m));
}

// The mirror image of the section's own content(ops): here the Ops is the receiver and the section
// the argument, and both end in content_of.
bind::Out section_content(const bind::Call& a) {
    const bind::Shared<st::OpsSection> section = a.get<bind::Shared<st::OpsSection>>(0);
    const Read self(a.self);
    return content_of(*self, section->content_indices);
}

bind::Out section_params(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    // Must precede the subscript in the next statement. For an empty Ops this rejects index 0 too.
    if (idx >= self->size()) bind::raise(PyExc_IndexError, "index out of range");
    // get_if gives null when the command is not a marker, so the null test has to stand before the
    // kind is read.
    const auto* m = std::get_if<core::Marker>(&(*self)[idx].category);
    if (!m || (m->kind != core::MarkerKind::OpsSectionStart && m->kind != core::MarkerKind::OpsSectionEnd))
        bind::raise(PyExc_TypeError, "Not an OpsSection command");
    // Only a start marker supplies a uid. For an end marker, or a start marker with null text, the
    // middle element of the tuple is None, while type and mode are reported for both kinds.
    bind::Ref uid = m->kind == core::MarkerKind::OpsSectionStart && !m->text.is_null() ? bind::to_py(m->text.view())
                                                                                       : bind::none();
    const auto mode = m->raster();
    return bind::tuple_of(new_section_type(m->section_type), uid, mode ? new_raster_mode(*mode) : bind::none());
}

bind::Out all_state_blocks(const bind::Call& a) { return blocks_or_raise(st::state_blocks_all(*Read(a.self))); }

template <class Section>
void register_section_class(bind::Module& m, const char* dotted, const char* name, const char* doc, bool full) {
    // The shared attributes, the repr and content() are declared once for both classes. The word
    // template in the calls is required because the type of c depends on Section.
    bind::Class<Section> c(dotted, doc, {.subclassable = false, .has_dict = false});
    c.template readonly<&section_type_of<Section>>("section_type", "The section's type, or None outside sections.")
        .template readonly<&raster_mode_of<Section>>("raster_mode", "The section's raster mode, or None.")
        .template readonly<&Section::marker_indices>("marker_indices", "Indices of the section's own markers.")
        .template readonly<&Section::content_indices>("content_indices", "Indices of the section's other commands.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&section_repr_slot<Section>))
        .template method<section_content_method<Section>>(
            "content($self, ops)\n--\n\nA new Ops with copies of the section's content commands."
            "\n\n:param ops: The Ops the section belongs to.");
    if (full) {
        // The compile-time test is needed beside the runtime flag: the three handlers borrow their
        // receiver as an OpsSection, so they must not be attached to a range. Passing full for a
        // range would add nothing.
        if constexpr (std::is_same_v<Section, st::OpsSection>) {
            c.template method<section_state_blocks>(
                 "state_blocks($self, ops)\n--\n\nThe state blocks of this section."
                 "\n\n:param ops: The Ops the section belongs to.")
                .template method<section_state_block_content>(
                    "state_block_content($self, ops, block)\n--\n\nA new Ops with copies of a block's content commands."
                    "\n\n:param ops: The Ops the section belongs to.\n"
                    ":param block: A StateBlock of the section.")
                .template method<section_state_blocks_by_name>(
                    "state_blocks_by_name($self, ops, pattern)\n--\n\nThe state blocks whose name matches *pattern* "
                    "(a trailing \"*\" matches a prefix)."
                    "\n\n:param ops: The Ops the section belongs to.\n"
                    ":param pattern: A name, or a prefix followed by ``*``.");
        }
    }
    c.finish(m, name);
}

}  // namespace

void add_sections(OpsClass& c) {
    c.method<sections>("sections($self)\n--\n\nThe sections of the sequence, in order.")
        .method<section_ranges>("section_ranges($self)\n--\n\nThe sections of the sequence as ranges.")
        .method<sections_by_type>("sections_by_type($self, section_type)\n--\n\nThe sections of the given SectionType."
            "\n\n:param section_type: A SectionType.")
        .method<sections_by_mode>("sections_by_mode($self, raster_mode)\n--\n\nThe sections of the given RasterMode."
            "\n\n:param raster_mode: Optional RasterMode of a raster section.")
        .method<section_content>("section_content($self, section)\n--\n\nA new Ops with copies of a section's content."
            "\n\n:param section: An OpsSection of this Ops.")
        .method<section_params>("section_params($self, idx)\n--\n\n(SectionType, workpiece uid or None, RasterMode or "
                                "None) of a section marker."
            "\n\n:param idx: Command index; negative counts from the end.")
        .method<all_state_blocks>("state_blocks($self)\n--\n\nThe state blocks of every typed section.");
}

void add_section_classes(bind::Module& m) {
    // Only OpsSection passes true and gets the state-block methods; the range class below offers
    // content() alone.
    register_section_class<st::OpsSection>(m, "kelvane.ops.OpsSection", "OpsSection",
                                           "A section of an Ops: its type, raster mode, markers and content.", true);
    register_section_class<st::OpsSectionRange>(m, "kelvane.ops.OpsSectionRange", "OpsSectionRange",
                                                "A section of an Ops as a contiguous range.", false);
}

void add_state_block_class(bind::Module& m) {
    bind::Class<PyStateBlock> c("kelvane.ops.types.StateBlock", "A named run of commands inside a section.",
                                {.subclassable = false, .has_dict = false});
    // The repr slot prints the same three fields; a field added to PyStateBlock has to be added
    // here and in block_repr_slot to become visible in both places.
    c.readonly<&PyStateBlock::name>("name", "The block's name, or None.")
        .readonly<&PyStateBlock::marker_indices>("marker_indices", "Indices of the block's start and end markers.")
        .readonly<&PyStateBlock::content_indices>("content_indices", "Indices of the commands inside the block.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&block_repr_slot))
        .method<block_content>("content($self, ops)\n--\n\nA new Ops with copies of the block's content commands."
            "\n\n:param ops: The Ops the block belongs to.");
    c.finish(m, "StateBlock");
}

}  // namespace kelvane::python::ops
