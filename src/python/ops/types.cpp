// kelvane.ops.types: the command model's enumerations and `category`.
#include <vector>

#include "python/ops/enum_class.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

// Exposes the command model's four enumerations to Python and converts between their C++ values
// and Python members. Each enumeration is backed by one file-level EnumClass object, which
// fill_types builds and adds to the module; the new_ functions then turn a C++ value into a Python
// object and the read_ functions go the other way. These objects are shared state, so fill_types
// has to run before any conversion is used. The function category combines both directions: it
// reads a CommandType, asks the core for its category and wraps the answer.
EnumClass g_command_type, g_command_category, g_section_type, g_raster_mode;

constexpr const char* k_command_type_doc =
    "Enumeration of all command types in an Ops sequence.\n\nEach constant represents a specific operation "
    "command such as\n``MOVE_TO``, ``LINE_TO``, ``ARC_TO``, ``SET_POWER``, etc.";
constexpr const char* k_command_category_doc =
    "Represents the category of a command: ``MOVING``, ``STATE``, or ``MARKER``.\n\n- **MOVING**: Commands that "
    "change the tool position (MoveTo, LineTo, ArcTo, etc.)\n- **STATE**: Commands that change machine state "
    "(SetPower, SetCutSpeed, etc.)\n- **MARKER**: Structural markers (JobStart/End, LayerStart/End, etc.)";
constexpr const char* k_section_type_doc =
    "The type of an operations section: ``VECTOR_OUTLINE`` or ``RASTER_FILL``.\n\nSections divide an Ops "
    "sequence into vector and raster portions.";
constexpr const char* k_raster_mode_doc =
    "Raster engrave mode: how power is applied during raster scanning.\n\n- ``VARIABLE_POWER``: per-pixel 8-bit "
    "power (from power-modulated image)\n- ``CONSTANT_POWER``: uniform power (from mask scans)\n- "
    "``DEPTH_MAP``: stepped Z levels (from multi-pass image)\n- ``DITHER``: binary dithered mask scan at "
    "constant power";

// Turns an array of enumerators into name and number pairs, keeping the array order. An array of
// two section types gives two pairs, each with the text from name(v) and the enumerator's value
// narrowed to one byte, so enumerators must fit in 0 to 255.
template <class E, std::size_t N>
std::vector<EnumClass::Member> members_of(const std::array<E, N>& values) {
    std::vector<EnumClass::Member> out;
    for (E v : values) out.push_back({name(v), static_cast<std::uint8_t>(v)});
    return out;
}

// Conversion of the argument happens in CommandTypeArg, so core::category receives an enumerator
// and not a Python object.
bind::Out category_of(const bind::Call& a) {
    return new_command_category(core::category(a.get<CommandTypeArg>(0)));
}

}  // namespace

// Goes through the same byte that members_of stored, so a value has a matching member only if it
// was in the list given to build. The three functions below follow the same rule.
bind::Ref new_command_type(core::CommandType t) { return g_command_type.make(static_cast<std::uint8_t>(t)); }
bind::Ref new_command_category(core::CommandCategory c) {
    return g_command_category.make(static_cast<std::uint8_t>(c));
}
bind::Ref new_section_type(core::SectionType t) { return g_section_type.make(static_cast<std::uint8_t>(t)); }
bind::Ref new_raster_mode(core::RasterMode m) { return g_raster_mode.make(static_cast<std::uint8_t>(m)); }

// The cast adds no range check; the conversion relies on read to deal with objects that are not
// members of this enumeration. The same holds for the other read_ functions.
core::CommandType read_command_type(PyObject* o) { return static_cast<core::CommandType>(g_command_type.read(o)); }
core::CommandCategory read_command_category(PyObject* o) {
    return static_cast<core::CommandCategory>(g_command_category.read(o));
}
core::SectionType read_section_type(PyObject* o) { return static_cast<core::SectionType>(g_section_type.read(o)); }
core::RasterMode read_raster_mode(PyObject* o) { return static_cast<core::RasterMode>(g_raster_mode.read(o)); }

void fill_types(bind::Module& m) {
    using core::CommandCategory;
    using core::RasterMode;
    using core::SectionType;
    // The members come from the core's own table, so a command type added to that table appears
    // here without a change. The three enumerations below are listed by hand and need a new
    // enumerator added to their array.
    g_command_type.build("kelvane.ops.types.CommandType", k_command_type_doc, members_of(core::k_command_types), {});
    g_command_category.build(
        "kelvane.ops.types.CommandCategory", k_command_category_doc,
        members_of(std::array{CommandCategory::MOVING, CommandCategory::STATE, CommandCategory::MARKER}), {});
    g_section_type.build("kelvane.ops.types.SectionType", k_section_type_doc,
                         members_of(std::array{SectionType::VECTOR_OUTLINE, SectionType::RASTER_FILL}), {});
    g_raster_mode.build("kelvane.ops.types.RasterMode", k_raster_mode_doc,
                        members_of(std::array{RasterMode::VARIABLE_POWER, RasterMode::CONSTANT_POWER,
                                              RasterMode::DEPTH_MAP, RasterMode::DITHER}),
                        {});
    // The classes are added after all four have been built, since add_to needs the class that
    // build creates.
    g_command_type.add_to(m);
    g_command_category.add_to(m);
    g_section_type.add_to(m);
    g_raster_mode.add_to(m);
    add_state_block_class(m);
    // The text up to the -- line is the signature that Python shows for the function; the rest
    // becomes its docstring.
    m.def<category_of>("category(ct)\n--\n\n"
        "The CommandCategory a CommandType belongs to.\n\n"
        ":param ct: A CommandType.\n"
        ":returns: A CommandCategory.");
    // Entered before the table attaches it to kelvane.ops.
    m.enter();
}

}  // namespace kelvane::python::ops
