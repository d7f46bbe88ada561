// kelvane.cnc.execution.specs: the records a host uses to hand-build pipeline stages.
#include "python/cnc/execution/specs.hpp"

#include <string_view>

#include "cnc/execution/aggregate.hpp"
#include "lib/float_format.hpp"
#include "python/bind/record.hpp"
#include "python/ops/convert/encoder.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::cnc::execution {
namespace {

using Kind = core::Marker::Kind;
using bind::FixedSeq;
using bind::Ref;

// Shared by the classes registered below except Marker, which has to accept subclasses because its
// variants derive from it. Without a `__dict__`, an instance takes no attributes beyond those its
// class defines.
constexpr bind::ClassOptions k_final{.subclassable = false, .has_dict = false};

// ---- argument converters ------------------------------------------------------------------------------

struct MarkerArg {};
struct InputArg {};
struct GroupArg {};
struct LinkModeArg {};
struct MachineArg {};
struct ObjectList {};     // any sequence but a str, its items held as they are
struct RotaryArg {};      // a RotaryMappingSpec object, held
template <class Second>
struct UidPair {};  // a (str, Second) tuple
struct EncoderArg {};
struct TextOrNone {};
struct TuplePair {};  // a tuple of exactly two numbers
template <class Mode>
struct ModeOrNone {};

using Matrix4Arg = FixedSeq<4, FixedSeq<4>>;
using Vector3Arg = FixedSeq<3>;
using LayerOffsetArg = UidPair<Vector3Arg>;
using LayerTransformersArg = UidPair<ObjectList>;

}  // namespace
}  // namespace kelvane::python::cnc::execution

namespace kelvane::python::bind {

namespace ex = ::kelvane::python::cnc::execution;

// A copy of the value of an instance of an immutable class; anything else is refused with its name.
template <class T, const char* Name>
T copy_of(PyObject* o) {
    // T is returned by value, so a record built from this argument owns its data and keeps no
    // reference to the Python object it was read from.
    if (!is_instance<T>(o)) raise_not_instance(o, Name);
    return value_of<T>(o);
}
// The class names are arrays with static storage because copy_of takes its name as a template
// argument, and a string literal cannot be one.
inline constexpr char k_marker[] = "Marker", k_input[] = "AggregateInput", k_group[] = "AggregateGroup",
                      k_link[] = "LinkMode", k_machine[] = "MachineParams";

template <>
struct Converter<ex::MarkerArg> {
    using value_type = ex::MarkerValue;  // the variants share the base's layout
    // Given a variant such as Marker.LayerStart, this copies just the MarkerValue part. The
    // variant is not lost, since marker.kind travels with the copy and new_marker picks the class
    // from it again.
    static value_type convert(PyObject* o) { return copy_of<value_type, k_marker>(o); }
};
template <>
struct Converter<ex::InputArg> {
    using value_type = ex::core::AggregateInput;
    static value_type convert(PyObject* o) { return copy_of<value_type, k_input>(o); }
};
template <>
struct Converter<ex::GroupArg> {
    using value_type = ex::GroupValue;
    static value_type convert(PyObject* o) { return copy_of<value_type, k_group>(o); }
};
template <>
struct Converter<ex::LinkModeArg> {
    using value_type = ex::LinkModeValue;  // None: no linking
    // None gives the same default value that LinkMode.none() wraps, so the two spellings are
    // equivalent for a group.
    static value_type convert(PyObject* o) { return o == Py_None ? value_type{} : copy_of<value_type, k_link>(o); }
};
template <>
struct Converter<ex::MachineArg> {
    using value_type = ex::core::MachineParams;
    static value_type convert(PyObject* o) { return copy_of<value_type, k_machine>(o); }
};
template <>
struct Converter<ex::ObjectList> {
    using value_type = std::vector<Ref>;
    static value_type convert(PyObject* o) {
        // This has to come before PySequence_Fast, which takes any iterable and would split a str
        // into its characters.
        check_sequence(o);
        // A list or tuple comes back as itself and another sequence is copied into a new list.
        // Either way `fast` owns a reference, so the items stay reachable while the loop runs.
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        value_type out;
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        // The class of an item is not checked here. A wrong transformer object therefore passes
        // this converter and has to be refused by whatever converts it later.
        for_each_item(fast.get(), [&](PyObject* item) { out.push_back(Ref::borrow(item)); });
        return out;
    }
};
// An instance of T, held as it is.
template <class T, const char* Name>
Ref held(PyObject* o) {
    // The counterpart of copy_of for objects whose identity matters: the same class check, but the
    // Python object itself is kept, so reading the field back gives the object that was passed in.
    if (!is_instance<T>(o)) raise_not_instance(o, Name);
    return Ref::borrow(o);
}
inline constexpr char k_rotary[] = "RotaryMappingSpec", k_encoder[] = "Encoder";

template <>
struct Converter<ex::RotaryArg> {
    using value_type = Ref;
    static value_type convert(PyObject* o) { return held<ex::core::RotaryMappingSpec, k_rotary>(o); }
};
template <>
struct Converter<ex::EncoderArg> {
    using value_type = Ref;
    static value_type convert(PyObject* o) { return held<ops::convert::PyEncoder, k_encoder>(o); }
};
// A (uid, Second) tuple; the tuple holds its items, so converting the second cannot drop the uid.
template <class Second>
struct Converter<ex::UidPair<Second>> {
    using value_type = std::pair<std::string, typename Converter<Second>::value_type>;
    static value_type convert(PyObject* o) {
        // PyTuple_GET_ITEM checks neither the type nor the length, so both reads below depend on
        // this call having refused anything but a pair.
        check_tuple_length(o, 2);
        // The uid becomes an owned std::string before the second item is converted, so an error in
        // either item leaves nothing half built. For ("L1", [1, 2, 3]) as a LayerOffsetArg, the
        // uid is "L1" and the second half holds the three numbers.
        std::string uid = Converter<std::string>::convert(PyTuple_GET_ITEM(o, 0));
        return {std::move(uid), Converter<Second>::convert(PyTuple_GET_ITEM(o, 1))};
    }
};
template <>
struct Converter<ex::TextOrNone> {
    using value_type = std::optional<std::string>;
    static value_type convert(PyObject* o) {
        // Only None means absence. An empty str goes on to the string converter and yields an
        // optional that holds an empty text.
        if (o == Py_None) return std::nullopt;
        return Converter<std::string>::convert(o);
    }
};
template <>
struct Converter<ex::TuplePair> {
    using value_type = std::pair<double, double>;
    static value_type convert(PyObject* o) {
        const auto t = Converter<Tuple<2>>::convert(o);
        return {t[0], t[1]};
    }
};
template <class Mode>
struct Converter<ex::ModeOrNone<Mode>> {
    using value_type = std::optional<Mode>;
    static value_type convert(PyObject* o) {
        // None is handled here because read_mode is used just for real mode values; the empty
        // optional then stands for leaving the mode unset.
        if (o == Py_None) return std::nullopt;
        return ops::read_mode<Mode>(o);
    }
};

}  // namespace kelvane::python::bind

namespace kelvane::python::cnc::execution {
namespace {

// ---- result forms -------------------------------------------------------------------------------------

using bind::list_of;

Ref float_list(std::span<const double> v) { return list_of(v); }
// Each row goes through float_list, so Python sees a list of row lists and m[1][3] is the fourth
// number of the second row. The getters of placement_matrix and world_to_machine share this form.
Ref matrix_rows(const core::MatrixRows& m) { return list_of(m, float_list); }
Ref ref_list(const std::vector<Ref>& items) { return list_of(items); }

// Rebuilds the variant object from a stored marker. The kind is known only at run time while each
// variant is a separate template instance, so the switch maps one to the other. The getters for
// marker lists go through here, which is why Python gets a Marker.LayerStart back and not a bare
// Marker.
Ref new_marker(const MarkerValue& m) {
    switch (m.marker.kind) {
        case Kind::JobStart: return bind::wrap(MarkerVariant<Kind::JobStart>{m});
        case Kind::JobEnd: return bind::wrap(MarkerVariant<Kind::JobEnd>{m});
        case Kind::LayerStart: return bind::wrap(MarkerVariant<Kind::LayerStart>{m});
        case Kind::LayerEnd: return bind::wrap(MarkerVariant<Kind::LayerEnd>{m});
        case Kind::WorkpieceStart: return bind::wrap(MarkerVariant<Kind::WorkpieceStart>{m});
        // WorkpieceEnd leaves the switch for the final return, so every path returns a value. A
        // new Kind needs its own case here, or its markers would come back as WorkpieceEnd.
        case Kind::WorkpieceEnd: break;
    }
    return bind::wrap(MarkerVariant<Kind::WorkpieceEnd>{m});
}
Ref markers_list(const std::vector<MarkerValue>& v) { return list_of(v, new_marker); }

// ---- Marker -------------------------------------------------------------------------------------------

template <Kind K>
MarkerVariant<K> make_marker(PyTypeObject*, const bind::Call& a) {
    // The positions read below must agree with the signature given to add_variant. JobStart(_tag)
    // has its tag at position 0, while LayerStart(uid, _tag) has the uid at 0 and the tag at 1.
    // Job markers leave marker.uid at its initial value.
    MarkerVariant<K> m;
    m.marker.kind = K;
    if constexpr (K == Kind::JobStart || K == Kind::JobEnd) {
        m.tag = a.get<bool>(0);
    } else {
        m.marker.uid = a.get<std::string>(0);
        m.tag = a.get<bool>(1);
    }
    return m;
}

const std::string& marker_uid(const MarkerValue& m) { return m.marker.uid; }
bool marker_tag(const MarkerValue& m) { return m.tag; }

// Creates one variant class and hangs it on Marker as an attribute. `base` must already be a
// finished type that allows subclasses. The base goes in before build_type, while the names and
// match arguments are set on the type afterwards.
template <Kind K>
void add_variant(PyTypeObject* base, const char* name, const char* signature, const char* doc) {
    const std::string qualified = std::string("kelvane.cnc.execution.specs.") + name;
    // CPython splits a docstring of this shape at the "--" line: the first part becomes
    // `__text_signature__`, the rest `__doc__`. It looks for the bare class name followed by a
    // parenthesis, so `signature` has to begin with the same word as `name`.
    const std::string full_doc = std::string(signature) + "\n--\n\n" + doc;
    bind::Class<MarkerVariant<K>> c(qualified.c_str(), full_doc.c_str(), k_final);
    // Deriving from the base makes isinstance(x, Marker) true for the variants, which lets one
    // argument type, MarkerArg, take all of them.
    c.template init<&make_marker<K>>(signature).slot(Py_tp_base, base);
    constexpr bool has_uid = K != Kind::JobStart && K != Kind::JobEnd;
    // The job variants get no uid attribute at all, so reading it from a Marker.JobStart raises
    // AttributeError instead of giving an empty text.
    if constexpr (has_uid) c.template readonly<&marker_uid>("uid", "The layer or workpiece uid.");
    c.template readonly<&marker_tag>("_tag", "Always True; kept so that every variant has a field.");
    // The type is built without being entered in the module under its own name; the last line of
    // this function makes it reachable as an attribute of Marker.
    PyTypeObject* type = c.build_type();
    PyObject* t = reinterpret_cast<PyObject*>(type);
    // The name given at creation has no "Marker." part, so CPython would derive the qualified name
    // "LayerStart" from it. Setting it to "Marker.LayerStart" makes it agree with where the class
    // is found, which repr and lookups by qualified name rely on.
    bind::check_status(PyObject_SetAttrString(t, "__qualname__", bind::to_py(std::string("Marker.") + name).get()));
    bind::check_status(PyObject_SetAttrString(t, "__module__", bind::to_py("kelvane.cnc.execution.specs").get()));
    // Allows positional patterns such as `case Marker.LayerStart(uid, _)`. The names follow the
    // constructor's order, and each must be a readable attribute, so the job variants list `_tag`
    // alone.
    Ref args = has_uid ? bind::tuple_of("uid", "_tag") : bind::tuple_of("_tag");
    bind::check_status(PyObject_SetAttrString(t, "__match_args__", args.get()));
    bind::check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(base), name, t));
}

// ---- LinkMode -----------------------------------------------------------------------------------------

bind::Out link_none(const bind::Call&) { return bind::wrap(LinkModeValue{}); }
bind::Out link_sequential(const bind::Call& a) {
    const double safe_z = a.get<double>(0);
    // A core LinkMode is built here just for the check and then dropped; the Python object stores
    // its own form. A NaN or infinite height raises ValueError naming the field, while any finite
    // height, a negative one included, passes this test.
    if (const auto field = core::non_finite_field(core::LinkMode::sequential(safe_z)))
        bind::raise(PyExc_ValueError, "LinkMode.sequential: non-finite value in " + std::string(*field));
    return bind::wrap(LinkModeValue{"sequential", safe_z});
}

// ---- MachineParams, AggregateInput, AggregateGroup, AggregateSpec ------------------------------------

// A record holding a non-finite number is refused where it is built ("AggregateInput: non-finite value in
// placement_matrix"): the aggregate node would refuse it anyway.
template <class Record>
Record finite_record(Record r, const char* type) {
    // Finiteness is the only rule applied: a NaN or an infinity raises ValueError with the field's
    // name, but a rate of 0.0 or a negative one is returned unchanged.
    if (const auto field = core::non_finite_field(r))
        bind::raise(PyExc_ValueError, std::string(type) + ": non-finite value in " + std::string(*field));
    return r;
}

using MP = core::MachineParams;
// This table and those like it below have three users: read_record for the constructor, Door for
// the docstring and add_properties for the attributes. Adding or renaming a row therefore changes
// all three together. A row with nullptr in the default column is a required argument.
constexpr bind::Row<MP> k_machine_fields[] = {
    bind::row<double, &MP::default_feed_rate>("default_feed_rate", "0.0", "Cutting feed rate (mm/min)."),
    bind::row<double, &MP::default_rapid_rate>("default_rapid_rate", "0.0", "Travel rate (mm/min)."),
    bind::row<double, &MP::acceleration>("acceleration", "0.0", "Acceleration (mm/s\u00b2)."),
};

core::MachineParams make_machine(PyTypeObject*, const bind::Call& a) {
    // The record is read completely before it is checked, so a value of the wrong type is reported
    // ahead of a non-finite one.
    return finite_record(bind::read_record(a, k_machine_fields), "MachineParams");
}

Ref input_matrix(const core::AggregateInput& in) { return matrix_rows(in.placement_matrix); }

using In = core::AggregateInput;
// A projected row is used where the stored form is not what Python should see. Here Matrix4Arg
// reads the four rows on the way in and input_matrix turns them back into nested lists on the way
// out.
constexpr bind::Row<In> k_input_fields[] = {
    bind::row<std::string, &In::source_key>("source_key", nullptr, "Key of the upstream node."),
    bind::projected_row<Matrix4Arg, input_matrix, &In::placement_matrix>(
        "placement_matrix", nullptr, "The placement as four lists of four floats (row-major)."),
    bind::row<std::string, &In::uid>("uid", "\"\"", "Uid for marker correlation."),
    bind::row<TuplePair, &In::target_dimensions>("target_dimensions", "...", "(width, height) in mm."),
};

core::AggregateInput make_input(PyTypeObject*, const bind::Call& a) {
    // The check runs over the finished record, so a single NaN in any cell of the placement
    // refuses the whole input at construction.
    return finite_record(bind::read_record(a, k_input_fields), "AggregateInput");
}

// The list is made from the C++ vector on each read, so appending to group.start_markers alters
// that one list and leaves the group as it was. The same holds for the other list getters of
// groups and specs.
Ref group_start(const GroupValue& g) { return markers_list(g.start_markers); }
Ref group_end(const GroupValue& g) { return markers_list(g.end_markers); }
Ref group_inputs(const GroupValue& g) {
    // Each input is wrapped afresh, so two reads give equal values in distinct objects; code must
    // not compare them by identity.
    return list_of(g.inputs, [](const core::AggregateInput& in) { return bind::wrap(in); });
}
// A group built with link_mode=None still reads back a LinkMode object, because the converter
// turned the None into the default value.
Ref group_link(const GroupValue& g) { return bind::wrap(g.link_mode); }

constexpr bind::Row<GroupValue> k_group_fields[] = {
    bind::projected_row<bind::Seq<MarkerArg>, group_start, &GroupValue::start_markers>(
        "start_markers", nullptr, "Markers emitted before the inputs."),
    bind::projected_row<bind::Seq<InputArg>, group_inputs, &GroupValue::inputs>("inputs", nullptr,
                                                                                "The inputs, in order."),
    bind::projected_row<bind::Seq<MarkerArg>, group_end, &GroupValue::end_markers>(
        "end_markers", nullptr, "Markers emitted after the inputs."),
    bind::projected_row<LinkModeArg, group_link, &GroupValue::link_mode>("link_mode", "None",
                                                                         "How consecutive inputs are linked."),
};

// No finite_record here: the inputs and the link mode are copies of objects whose own constructors
// have already refused non-finite numbers.
GroupValue make_group(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_group_fields); }

Ref spec_wrap_start(const AggregateSpecValue& s) { return markers_list(s.wrap_start); }
Ref spec_wrap_end(const AggregateSpecValue& s) { return markers_list(s.wrap_end); }
Ref spec_groups(const AggregateSpecValue& s) {
    return list_of(s.groups, [](const GroupValue& g) { return bind::wrap(g); });
}
Ref spec_machine(const AggregateSpecValue& s) { return bind::wrap(s.machine); }

using AS = AggregateSpecValue;
// Transformers is the one writable field. It is also the one that keeps references to Python
// objects; markers, groups and machine rates are stored as C++ copies, so the collector hooks of
// this class deal with transformers alone.
constexpr bind::Row<AS> k_spec_fields[] = {
    bind::projected_row<bind::Seq<MarkerArg>, spec_wrap_start, &AS::wrap_start>("wrap_start", nullptr,
                                                                                "Markers emitted before all groups."),
    bind::projected_row<bind::Seq<GroupArg>, spec_groups, &AS::groups>("groups", nullptr,
                                                                       "The groups, processed in order."),
    bind::projected_row<bind::Seq<MarkerArg>, spec_wrap_end, &AS::wrap_end>("wrap_end", nullptr,
                                                                            "Markers emitted after all groups."),
    bind::projected_row<MachineArg, spec_machine, &AS::machine>("machine", nullptr, "The machine rates."),
    bind::writable_row<ObjectList, ObjectList, bind::FieldErrors{}, &AS::transformers>(
        "transformers", "...", "Transformer spec objects applied to the joined toolpath."),
};

AggregateSpecValue make_spec(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_spec_fields); }

// ---- AggregateOutput ----------------------------------------------------------------------------------

PyObject* output_repr(PyObject* self) {
    // The interpreter calls this slot through a C function pointer, and a C++ exception must not
    // cross into it. The guard catches it and returns the null pointer given at the end, which is
    // how a slot signals a raised Python error.
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<AggregateOutputValue> out(self);
        // The length is read from the Ops object at the time of the call, so it reflects later
        // edits. With three commands and no estimate the text is "AggregateOutput(ops_len=3,
        // time_estimate=None)"; an estimate is shown inside Some(...).
        std::string text = "AggregateOutput(ops_len=" + std::to_string(ops::OpsRead(out->ops.get())->size()) +
                           ", time_estimate=";
        if (out->time_estimate) {
            text += "Some(";
            append_float_debug(text, *out->time_estimate);
            text += ')';
        } else {
            text += "None";
        }
        text += ')';
        // A repr slot must hand its caller a new reference, so release gives up ownership;
        // otherwise the Ref's destructor would drop the string before it is used.
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

Ref output_ops(const AggregateOutputValue& o) { return o.ops; }
// Not cached: the Ops object is shared with Python and can grow or shrink after the output was
// made, so the count is taken on every read.
std::size_t output_ops_len(const AggregateOutputValue& o) { return ops::OpsRead(o.ops.get())->size(); }

// ---- ComputePayload -----------------------------------------------------------------------------------

Ref payload_assembler(const ComputePayloadValue& p) { return p.assembler; }

// The assembler object is held as it is.
void read_assembler(const bind::Call& a, ComputePayloadValue& p, const bind::Row<ComputePayloadValue>& row) {
    // Any object is accepted at this point. An assembler of the wrong class shows up as a
    // TypeError when a node request that uses this payload is converted.
    p.assembler = Ref::borrow(a.get<bind::Object>(row.name));
}

// The payload's fields; all but the assembler can be set (the enumerations' setters name the value).
using P = ComputePayloadValue;
using ::kelvane::ops::AirAssistMode;
using ::kelvane::ops::PowerMode;
constexpr bind::FieldErrors k_plain{};
constexpr bind::FieldErrors k_named_value{.value_named = true};
// Watch the units when editing these rows: cut_speed is in mm/min but scan_speed_mm_per_s is in
// mm/s, so the default of 100.0 mm/s corresponds to a cut speed of 6000. Likewise power is a
// fraction, 0.5 being half, while max_power_watts is in watts. The table itself states no ranges.
constexpr bind::Row<P> k_payload_fields[] = {
    bind::projected_row<void, payload_assembler, &P::assembler>("assembler", nullptr,
                                                                 "The Assembler object (held by reference).")
        .read_by(read_assembler),
    bind::writable_row<ObjectList, ObjectList, k_plain, &P::transformers>(
        "transformers", "...", "Transformer spec objects applied after assembly (a new list on every read)."),
    bind::writable_row<bind::Seq<std::string>, bind::Seq<std::string>, k_plain, &P::state_source_keys>(
        "state_source_keys", "...", "Keys of the upstream nodes whose cleared-area state is carried in."),
    bind::writable_row<double, void, k_plain, &P::power>("power", "0.0", "Laser power, a fraction of full power."),
    bind::writable_row<std::int32_t, void, k_plain, &P::cut_speed>("cut_speed", "0",
                                                                   "Cut feed rate (mm/min); 0 or less injects none."),
    bind::writable_row<TextOrNone, void, k_plain, &P::head_uid>("head_uid", "None", "The head to select, or None."),
    bind::writable_row<ModeOrNone<AirAssistMode>, ops::ModeArg<AirAssistMode>, k_named_value, &P::air_assist>(
        "air_assist", "None", "The air assist to set, or None."),
    bind::writable_row<bool, void, k_plain, &P::profile>("profile", "False", "Print a profiling report after assembly."),
    bind::writable_row<double, void, k_plain, &P::wavelength_nm>("wavelength_nm", "0.0",
                                                                 "Emission wavelength (nm) of the burn model."),
    bind::writable_row<double, void, k_plain, &P::max_power_watts>("max_power_watts", "0.0",
                                                                   "Optical power (W) at full power."),
    bind::writable_row<TuplePair, TuplePair, k_plain, &P::spot_size_mm>("spot_size_mm", "...",
                                                                        "Beam spot size (x, y) in mm."),
    bind::writable_row<double, void, k_plain, &P::scan_speed_mm_per_s>("scan_speed_mm_per_s", "100.0",
                                                                       "Scan speed (mm/s) of the burn model."),
    bind::writable_row<ModeOrNone<PowerMode>, ops::ModeArg<PowerMode>, k_named_value, &P::power_mode>(
        "power_mode", "None", "The power mode to set, or None."),
};

ComputePayloadValue make_payload(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_payload_fields); }

// Reports the Python references a payload owns to the cycle collector. Since transformers can be
// set at any time, a payload can end up in a cycle with its own list items. A new Ref member must
// be added both here and in clear_payload, or cycles through it would not be freed.
int visit_payload(const ComputePayloadValue& p, visitproc visit, void* arg) {
    // Py_VISIT expects parameters named exactly `visit` and `arg`, skips a null pointer and
    // returns from this function at once when the callback gives a nonzero result.
    Py_VISIT(p.assembler.get());
    for (const Ref& r : p.transformers) Py_VISIT(r.get());
    return 0;
}
void clear_payload(ComputePayloadValue& p) {
    // Assigning an empty Ref drops the reference and leaves null behind, which visit_payload
    // tolerates if the object is visited again.
    p.assembler = Ref();
    p.transformers.clear();
}

// ---- EncodeSpec, MachineTransformSpec, RotaryMappingSpec ----------------------------------------------

Ref encode_encoder(const EncodeSpecValue& e) { return e.encoder; }

// The encoder is held, not copied: EncoderArg checks its class when the spec is built, and the
// getter returns that same object.
constexpr bind::Row<EncodeSpecValue> k_encode_fields[] = {
    bind::row<std::string, &EncodeSpecValue::source_key>("source_key", nullptr, "Key of the upstream node."),
    bind::projected_row<EncoderArg, encode_encoder, &EncodeSpecValue::encoder>("encoder", nullptr,
                                                                               "The Encoder object."),
};

EncodeSpecValue make_encode(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_encode_fields); }

using MT = MachineTransformSpecValue;

// A list field whose None is the empty list.
template <class Conv, auto Member>
void list_or_none(const bind::Call& a, MT& s, const bind::Row<MT>& row) {
    // An omitted argument and an explicit None both leave the member at its initial value;
    // anything else must convert as Conv. `has` is tested first so that `raw` is asked only for an
    // argument that was given. Afterwards the two cases cannot be told apart, and the property
    // reads as a list, not as None.
    if (a.has(row.name) && a.raw(row.name) != Py_None) s.*Member = a.get<Conv>(row.name);
}

Ref mt_matrix(const MT& m) { return matrix_rows(m.world_to_machine); }
Ref mt_offset(const MT& m) { return float_list(m.default_wcs_offset); }
Ref mt_layer_offsets(const MT& m) {
    // Each entry is a real tuple because UidPair accepts nothing else, so the value read here can
    // be passed straight back to the constructor. An entry reads as ("L1", [1.0, 2.0, 3.0]).
    return list_of(m.layer_wcs_offsets, [](const auto& e) { return bind::tuple_of(e.first, float_list(e.second)); });
}
// The outer list is new on each read but its items are the RotaryMappingSpec objects originally
// passed in, unlike the inputs of a group, which are copied and wrapped again.
Ref mt_rotary(const MT& m) { return ref_list(m.rotary_mappings); }
Ref mt_default_transformers(const MT& m) { return ref_list(m.default_transformers); }
Ref mt_layer_transformers(const MT& m) {
    return list_of(m.layer_transformers, [](const auto& e) { return bind::tuple_of(e.first, ref_list(e.second)); });
}

// The two transformer rows have no converter of their own (void) and rely on read_by, since
// list_or_none has to see the None before any sequence check would refuse it. The other rows
// convert their argument directly and do not accept None.
constexpr bind::Row<MT> k_mt_fields[] = {
    bind::row<std::string, &MT::source_key>("source_key", nullptr, "Key of the upstream node."),
    bind::row<bool, &MT::linearize_curves>("linearize_curves", nullptr, "Replace curves by lines first."),
    bind::projected_row<Matrix4Arg, mt_matrix, &MT::world_to_machine>(
        "world_to_machine", nullptr, "World-to-machine matrix, four lists of four floats."),
    bind::projected_row<Vector3Arg, mt_offset, &MT::default_wcs_offset>(
        "default_wcs_offset", nullptr, "Work offset of layers without their own (mm)."),
    bind::projected_row<bind::Seq<LayerOffsetArg>, mt_layer_offsets, &MT::layer_wcs_offsets>(
        "layer_wcs_offsets", nullptr, "(layer uid, [x, y, z]) work offsets."),
    bind::row<bool, &MT::reverse_z>("reverse_z", nullptr, "Negate Z after the transforms."),
    bind::projected_row<bind::Seq<RotaryArg>, mt_rotary, &MT::rotary_mappings>("rotary_mappings", nullptr,
                                                                               "The RotaryMappingSpec objects."),
    bind::projected_row<void, mt_default_transformers, &MT::default_transformers>(
        "default_transformers", "None", "Transformers outside the listed layers.")
        .read_by(list_or_none<ObjectList, &MT::default_transformers>),
    bind::projected_row<void, mt_layer_transformers, &MT::layer_transformers>(
        "layer_transformers", "None", "(layer uid, transformers) per layer.")
        .read_by(list_or_none<bind::Seq<LayerTransformersArg>, &MT::layer_transformers>),
};

MachineTransformSpecValue make_machine_transform(PyTypeObject*, const bind::Call& a) {
    return bind::read_record(a, k_mt_fields);
}

int visit_machine_transform(const MachineTransformSpecValue& m, visitproc visit, void* arg) {
    for (const Ref& r : m.rotary_mappings) Py_VISIT(r.get());
    for (const Ref& r : m.default_transformers) Py_VISIT(r.get());
    // The references sit one level deeper here, in the list paired with each layer uid, so both
    // levels have to be walked; the uids are plain C++ strings and need no visit.
    for (const auto& [uid, list] : m.layer_transformers)
        for (const Ref& r : list) Py_VISIT(r.get());
    return 0;
}
// Empties the same three containers that visit_machine_transform walks, which is enough to break a
// cycle through this spec. The two functions must change together when a member holding Python
// objects is added.
void clear_machine_transform(MachineTransformSpecValue& m) {
    m.rotary_mappings.clear();
    m.default_transformers.clear();
    m.layer_transformers.clear();
}

using R = core::RotaryMappingSpec;
Ref rotary_position(const R& r) { return float_list(r.axis_position_3d); }
Ref rotary_direction(const R& r) { return float_list(r.cylinder_dir); }

// replaced_axis may be None but has no default, so a caller must pass None explicitly. That
// differs from head_uid of ComputePayload, which can simply be left out.
constexpr bind::Row<R> k_rotary_fields[] = {
    bind::row<std::string, &R::layer_uid>("layer_uid", nullptr, "The layer this mapping applies to."),
    bind::row<double, &R::diameter>("diameter", nullptr, "Workpiece diameter (mm)."),
    bind::row<double, &R::gear_ratio>("gear_ratio", nullptr, "Gear ratio of the rotary drive."),
    bind::row<bool, &R::reverse>("reverse", nullptr, "Negate the degree values."),
    bind::projected_row<Vector3Arg, rotary_position, &R::axis_position_3d>(
        "axis_position_3d", nullptr, "Where the rotary axis is mounted (mm)."),
    bind::projected_row<Vector3Arg, rotary_direction, &R::cylinder_dir>("cylinder_dir", nullptr,
                                                                        "Direction of the cylinder axis."),
    bind::row<std::string, &R::rotary_axis>("rotary_axis", nullptr, "The rotary machine axis."),
    bind::row<TextOrNone, &R::replaced_axis>("replaced_axis", nullptr, "The world axis replaced, or None."),
    bind::row<double, &R::mm_per_rotation>("mm_per_rotation", nullptr, "mm per rotation; 0: none."),
};

core::RotaryMappingSpec make_rotary(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_rotary_fields); }

// A record class: its docstring (the text signature from its table, then the summary), the constructor
// `Make` that reads the table and a read-only property for each field.  The caller adds any further
// slot and finishes it.
template <class T, T (*Make)(PyTypeObject*, const bind::Call&), class Rows>
bind::Class<T> record_class(const char* qualified_name, const Rows& rows, const char* summary) {
    // The docstring is generated from the same rows the constructor reads, so signature and fields
    // cannot drift apart. The per-field lines are left out, as the row texts already document the
    // individual properties.
    bind::Door d(qualified_name);
    d.fields(rows).without_field_lines().summary(summary);
    const char* doc = d.text();
    bind::Class<T> c(qualified_name, doc, k_final);
    // The whole docstring is passed on here, where add_variant passes a bare signature; the
    // signature is the leading part of this text.
    c.template init<Make>(doc);
    // Rows declared with writable_row get their setter here as well, which is how ComputePayload
    // and AggregateSpec come to have assignable fields.
    bind::add_properties(c, rows);
    return c;
}

}  // namespace

// Creates the classes and adds them to `m`. Most blocks stand alone, but Marker must be finished
// before its variants, which need its type object as their base.
void fill_specs(bind::Module& m) {
    // AggregateOutput
    {
        // No init is given, so the class offers Python no constructor of its own and instances are
        // wrapped on the C++ side. The collector hooks cover `ops`, the one Python object held;
        // the estimate and the warnings are plain C++ values.
        bind::Class<AggregateOutputValue> c("kelvane.cnc.execution.specs.AggregateOutput",
                                            "The joined toolpath of an aggregate or machine-transform node and its "
                                            "time estimate in seconds (None without one).",
                                            k_final);
        c.readonly<&output_ops>("ops", "The joined Ops (the same object on every read).")
            .readonly<&AggregateOutputValue::time_estimate>("time_estimate", "Estimated machining time (s), or None.")
            .readonly<&output_ops_len>("ops_len", "The current number of commands of ``ops``.")
            .readonly<&AggregateOutputValue::warnings>(
                "warnings", "One text per join that descends at the feed because the tool's footprint at its "
                            "landing point is not known to be cut, in order (a list of str).")
            .slot(Py_tp_repr, reinterpret_cast<void*>(&output_repr))
            .gc(+[](const AggregateOutputValue& v, visitproc visit, void* arg) -> int {
                    Py_VISIT(v.ops.get());
                    return 0;
                },
                +[](AggregateOutputValue& v) { v.ops = Ref(); });
        c.finish(m, "AggregateOutput");
    }
    // The collector hooks go in before finish, as with the other classes that hold Python objects,
    // because they are part of the type that finish creates.
    record_class<P, make_payload>("kelvane.cnc.execution.specs.ComputePayload", k_payload_fields,
                                  "The parameters of one compute node that runs an assembler.\n\n"
                                  "Holds the assembler and transformer objects by reference; they are\n"
                                  "converted each time a node request using this payload is converted.")
        .gc(&visit_payload, &clear_payload)
        .finish(m);
    // Marker and its variants
    {
        // Subclassing is enabled here because CPython refuses a base type that does not allow it,
        // and add_variant would then fail. The base has neither a constructor nor properties;
        // those belong to the variants.
        bind::Class<MarkerValue> c("kelvane.cnc.execution.specs.Marker",
                                   "An Ops marker command to emit: one of the variant classes\n"
                                   "``Marker.JobStart``, ``Marker.JobEnd``, ``Marker.LayerStart``,\n"
                                   "``Marker.LayerEnd``, ``Marker.WorkpieceStart`` and ``Marker.WorkpieceEnd``.",
                                   {.subclassable = true, .has_dict = false});
        PyTypeObject* base = c.finish(m, "Marker");
        // The signature text must match what make_marker reads for the same Kind: the two job
        // markers take the tag alone, the other four take a uid first.
        add_variant<Kind::JobStart>(base, "JobStart", "JobStart(_tag)", "The start of the job.");
        add_variant<Kind::JobEnd>(base, "JobEnd", "JobEnd(_tag)", "The end of the job.");
        add_variant<Kind::LayerStart>(base, "LayerStart", "LayerStart(uid, _tag)", "The start of a layer.");
        add_variant<Kind::LayerEnd>(base, "LayerEnd", "LayerEnd(uid, _tag)", "The end of a layer.");
        add_variant<Kind::WorkpieceStart>(base, "WorkpieceStart", "WorkpieceStart(uid, _tag)",
                                          "The start of a workpiece.");
        add_variant<Kind::WorkpieceEnd>(base, "WorkpieceEnd", "WorkpieceEnd(uid, _tag)", "The end of a workpiece.");
    }
    // Needs no collector hooks: the record holds three numbers and no reference to a Python
    // object.
    record_class<core::MachineParams, make_machine>("kelvane.cnc.execution.specs.MachineParams", k_machine_fields,
                                                    "Machine rates for the time estimate.")
        .finish(m);
    record_class<AggregateSpecValue, make_spec>(
        "kelvane.cnc.execution.specs.AggregateSpec", k_spec_fields,
        "What an aggregate node joins: markers around groups of inputs, the\n"
        "machine rates and the transformers applied to the joined toolpath.")
        .gc(+[](const AggregateSpecValue& v, visitproc visit, void* arg) -> int {
                for (const Ref& r : v.transformers) Py_VISIT(r.get());
                return 0;
            },
            +[](AggregateSpecValue& v) { v.transformers.clear(); })
        .finish(m);
    // LinkMode
    {
        // Instances come from the two class methods, as no init is registered. That keeps the
        // check for a finite safe_z on the path by which Python creates a sequential mode.
        bind::Class<LinkModeValue> c("kelvane.cnc.execution.specs.LinkMode",
                                     "How consecutive inputs of a group are linked: ``LinkMode.none()`` or\n"
                                     "``LinkMode.sequential(safe_z)`` (retract, travel, plunge).",
                                     k_final);
        // The `$cls` in the signature line tells inspect that the first parameter is already
        // bound, so the method is shown as none() without it.
        c.class_method<link_none>("none($cls)\n--\n\nNo linking.")
            .class_method<link_sequential>(
                "sequential($cls, safe_z)\n--\n\nRetract to safe_z, travel in XY and plunge between inputs."
                "\n\n:param safe_z: Retract height in mm between inputs.")
            .readonly<&LinkModeValue::tag>("tag", "\"none\" or \"sequential\".")
            .readonly<&LinkModeValue::safe_z>("safe_z", "The safe height (mm).");
        c.finish(m, "LinkMode");
    }
    // Markers, inputs and link mode are stored as C++ values copied from their Python objects, so
    // a group cannot be part of a reference cycle and has no collector hooks.
    record_class<GroupValue, make_group>("kelvane.cnc.execution.specs.AggregateGroup", k_group_fields,
                                         "Inputs joined in order between their markers.")
        .finish(m);
    record_class<core::AggregateInput, make_input>(
        "kelvane.cnc.execution.specs.AggregateInput", k_input_fields,
        "One upstream toolpath, placed by a row-major 4x4 matrix and optionally\n"
        "scaled to target dimensions (mm).")
        .finish(m);
    // The encoder is a Python object held by reference, so unlike AggregateInput this small record
    // needs hooks; after a clear its Ref is null, which Py_VISIT skips.
    record_class<EncodeSpecValue, make_encode>("kelvane.cnc.execution.specs.EncodeSpec", k_encode_fields,
                                               "An encoder run over the Ops of one upstream node.")
        .gc(+[](const EncodeSpecValue& v, visitproc visit, void* arg) -> int {
                Py_VISIT(v.encoder.get());
                return 0;
            },
            +[](EncodeSpecValue& v) { v.encoder = Ref(); })
        .finish(m);
    // Holds the rotary mappings and both sets of transformers by reference, hence the two hooks;
    // its matrix, offsets and flags are plain values.
    record_class<MT, make_machine_transform>("kelvane.cnc.execution.specs.MachineTransformSpec", k_mt_fields,
                                             "Takes the world-space Ops of one upstream node into machine space.")
        .gc(&visit_machine_transform, &clear_machine_transform)
        .finish(m);
    // A MachineTransformSpec refers to these objects without copying them, which is why RotaryArg
    // checks for exactly this wrapped type.
    record_class<core::RotaryMappingSpec, make_rotary>("kelvane.cnc.execution.specs.RotaryMappingSpec",
                                                       k_rotary_fields, "The rotary set-up of one layer.")
        .finish(m);
}

}  // namespace kelvane::python::cnc::execution
