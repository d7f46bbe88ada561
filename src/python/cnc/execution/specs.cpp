// kelvane.cnc.execution.specs: the records a host uses to hand-build pipeline stages.
#include "python/cnc/execution/specs.hpp"

#include <string_view>

#include "cnc/execution/aggregate.hpp"
#include "lib/float_format.hpp"
#include "python/bind/fields.hpp"
#include "python/ops/convert/encoder.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::cnc::execution {
namespace {

using Kind = core::Marker::Kind;
using bind::FixedSeq;
using bind::Ref;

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
    if (!is_instance<T>(o)) raise_not_instance(o, Name);
    return value_of<T>(o);
}
inline constexpr char k_marker[] = "Marker", k_input[] = "AggregateInput", k_group[] = "AggregateGroup",
                      k_link[] = "LinkMode", k_machine[] = "MachineParams";

template <>
struct Converter<ex::MarkerArg> {
    using value_type = ex::MarkerValue;  // the variants share the base's layout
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
        check_sequence(o);
        Ref fast = own(PySequence_Fast(o, "expected a sequence"));
        value_type out;
        out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        for_each_item(fast.get(), [&](PyObject* item) { out.push_back(Ref::borrow(item)); });
        return out;
    }
};
// An instance of T, held as it is.
template <class T, const char* Name>
Ref held(PyObject* o) {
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
        check_tuple_length(o, 2);
        std::string uid = Converter<std::string>::convert(PyTuple_GET_ITEM(o, 0));
        return {std::move(uid), Converter<Second>::convert(PyTuple_GET_ITEM(o, 1))};
    }
};
template <>
struct Converter<ex::TextOrNone> {
    using value_type = std::optional<std::string>;
    static value_type convert(PyObject* o) {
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
Ref matrix_rows(const core::MatrixRows& m) { return list_of(m, float_list); }
Ref ref_list(const std::vector<Ref>& items) { return list_of(items); }

Ref new_marker(const MarkerValue& m) {
    switch (m.marker.kind) {
        case Kind::JobStart: return bind::wrap(MarkerVariant<Kind::JobStart>{m});
        case Kind::JobEnd: return bind::wrap(MarkerVariant<Kind::JobEnd>{m});
        case Kind::LayerStart: return bind::wrap(MarkerVariant<Kind::LayerStart>{m});
        case Kind::LayerEnd: return bind::wrap(MarkerVariant<Kind::LayerEnd>{m});
        case Kind::WorkpieceStart: return bind::wrap(MarkerVariant<Kind::WorkpieceStart>{m});
        case Kind::WorkpieceEnd: break;
    }
    return bind::wrap(MarkerVariant<Kind::WorkpieceEnd>{m});
}
Ref markers_list(const std::vector<MarkerValue>& v) { return list_of(v, new_marker); }

// ---- Marker -------------------------------------------------------------------------------------------

template <Kind K>
MarkerVariant<K> make_marker(PyTypeObject*, const bind::Call& a) {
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

template <Kind K>
void add_variant(PyTypeObject* base, const char* name, const char* signature, const char* doc) {
    const std::string qualified = std::string("kelvane.cnc.execution.specs.") + name;
    const std::string full_doc = std::string(signature) + "\n--\n\n" + doc;
    bind::Class<MarkerVariant<K>> c(qualified.c_str(), full_doc.c_str(), k_final);
    c.template init<&make_marker<K>>(signature).slot(Py_tp_base, base);
    constexpr bool has_uid = K != Kind::JobStart && K != Kind::JobEnd;
    if constexpr (has_uid) c.template readonly<&marker_uid>("uid", "The layer or workpiece uid.");
    c.template readonly<&marker_tag>("_tag", "Always True; kept so that every variant has a field.");
    PyTypeObject* type = c.build_type();
    PyObject* t = reinterpret_cast<PyObject*>(type);
    bind::check_status(PyObject_SetAttrString(t, "__qualname__", bind::to_py(std::string("Marker.") + name).get()));
    bind::check_status(PyObject_SetAttrString(t, "__module__", bind::to_py("kelvane.cnc.execution.specs").get()));
    Ref args = has_uid ? bind::tuple_of("uid", "_tag") : bind::tuple_of("_tag");
    bind::check_status(PyObject_SetAttrString(t, "__match_args__", args.get()));
    bind::check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(base), name, t));
}

// ---- LinkMode -----------------------------------------------------------------------------------------

bind::Out link_none(const bind::Call&) { return bind::wrap(LinkModeValue{}); }
bind::Out link_sequential(const bind::Call& a) {
    const double safe_z = a.get<double>(0);
    if (const auto field = core::non_finite_field(core::LinkMode::sequential(safe_z)))
        bind::raise(PyExc_ValueError, "LinkMode.sequential: non-finite value in " + std::string(*field));
    return bind::wrap(LinkModeValue{"sequential", safe_z});
}

// ---- MachineParams, AggregateInput, AggregateGroup, AggregateSpec ------------------------------------

// A record holding a non-finite number is refused where it is built ("AggregateInput: non-finite value in
// placement_matrix"): the aggregate node would refuse it anyway.
template <class Record>
Record finite_record(Record r, const char* type) {
    if (const auto field = core::non_finite_field(r))
        bind::raise(PyExc_ValueError, std::string(type) + ": non-finite value in " + std::string(*field));
    return r;
}

core::MachineParams make_machine(PyTypeObject*, const bind::Call& a) {
    using M = core::MachineParams;
    return finite_record(bind::read_record<M>(a, bind::field<double>("default_feed_rate", &M::default_feed_rate),
                                              bind::field<double>("default_rapid_rate", &M::default_rapid_rate),
                                              bind::field<double>("acceleration", &M::acceleration)),
                         "MachineParams");
}

core::AggregateInput make_input(PyTypeObject*, const bind::Call& a) {
    using I = core::AggregateInput;
    return finite_record(bind::read_record<I>(a, bind::field<std::string>("source_key", &I::source_key),
                                              bind::field<Matrix4Arg>("placement_matrix", &I::placement_matrix),
                                              bind::field<std::string>("uid", &I::uid),
                                              bind::field<TuplePair>("target_dimensions", &I::target_dimensions)),
                         "AggregateInput");
}

Ref input_matrix(const core::AggregateInput& in) { return matrix_rows(in.placement_matrix); }

GroupValue make_group(PyTypeObject*, const bind::Call& a) {
    using G = GroupValue;
    return bind::read_record<G>(a, bind::field<bind::Seq<MarkerArg>>("start_markers", &G::start_markers),
                                bind::field<bind::Seq<InputArg>>("inputs", &G::inputs),
                                bind::field<bind::Seq<MarkerArg>>("end_markers", &G::end_markers),
                                bind::field<LinkModeArg>("link_mode", &G::link_mode));
}

Ref group_start(const GroupValue& g) { return markers_list(g.start_markers); }
Ref group_end(const GroupValue& g) { return markers_list(g.end_markers); }
Ref group_inputs(const GroupValue& g) {
    return list_of(g.inputs, [](const core::AggregateInput& in) { return bind::wrap(in); });
}
Ref group_link(const GroupValue& g) { return bind::wrap(g.link_mode); }

AggregateSpecValue make_spec(PyTypeObject*, const bind::Call& a) {
    using S = AggregateSpecValue;
    return bind::read_record<S>(a, bind::field<bind::Seq<MarkerArg>>("wrap_start", &S::wrap_start),
                                bind::field<bind::Seq<GroupArg>>("groups", &S::groups),
                                bind::field<bind::Seq<MarkerArg>>("wrap_end", &S::wrap_end),
                                bind::field<MachineArg>("machine", &S::machine),
                                bind::field<ObjectList>("transformers", &S::transformers));
}

Ref spec_wrap_start(const AggregateSpecValue& s) { return markers_list(s.wrap_start); }
Ref spec_wrap_end(const AggregateSpecValue& s) { return markers_list(s.wrap_end); }
Ref spec_groups(const AggregateSpecValue& s) {
    return list_of(s.groups, [](const GroupValue& g) { return bind::wrap(g); });
}
Ref spec_machine(const AggregateSpecValue& s) { return bind::wrap(s.machine); }

// ---- AggregateOutput ----------------------------------------------------------------------------------

PyObject* output_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<AggregateOutputValue> out(self);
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
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

Ref output_ops(const AggregateOutputValue& o) { return o.ops; }
std::size_t output_ops_len(const AggregateOutputValue& o) { return ops::OpsRead(o.ops.get())->size(); }

// ---- ComputePayload -----------------------------------------------------------------------------------

// The payload's fields by name, in the constructor's order; the assembler object is held as it is.
ComputePayloadValue make_payload(PyTypeObject*, const bind::Call& a) {
    using P = ComputePayloadValue;
    using ::kelvane::ops::AirAssistMode;
    using ::kelvane::ops::PowerMode;
    const auto assembler = [](const bind::Call& call, P& p) {
        p.assembler = Ref::borrow(call.get<bind::Object>(call.index_of("assembler")));
    };
    return bind::read_record<P>(
        a, bind::custom_field<P>("assembler", assembler), bind::field<ObjectList>("transformers", &P::transformers),
        bind::field<bind::Seq<std::string>>("state_source_keys", &P::state_source_keys),
        bind::field<double>("power", &P::power), bind::field<std::int32_t>("cut_speed", &P::cut_speed),
        bind::field<TextOrNone>("head_uid", &P::head_uid),
        bind::field<ModeOrNone<AirAssistMode>>("air_assist", &P::air_assist), bind::field<bool>("profile", &P::profile),
        bind::field<double>("wavelength_nm", &P::wavelength_nm),
        bind::field<double>("max_power_watts", &P::max_power_watts),
        bind::field<TuplePair>("spot_size_mm", &P::spot_size_mm),
        bind::field<double>("scan_speed_mm_per_s", &P::scan_speed_mm_per_s),
        bind::field<ModeOrNone<PowerMode>>("power_mode", &P::power_mode));
}

Ref payload_assembler(const ComputePayloadValue& p) { return p.assembler; }

int visit_payload(const ComputePayloadValue& p, visitproc visit, void* arg) {
    Py_VISIT(p.assembler.get());
    for (const Ref& r : p.transformers) Py_VISIT(r.get());
    return 0;
}
void clear_payload(ComputePayloadValue& p) {
    p.assembler = Ref();
    p.transformers.clear();
}

// ---- EncodeSpec, MachineTransformSpec, RotaryMappingSpec ----------------------------------------------

EncodeSpecValue make_encode(PyTypeObject*, const bind::Call& a) {
    using E = EncodeSpecValue;
    return bind::read_record<E>(a, bind::field<std::string>("source_key", &E::source_key),
                                bind::field<EncoderArg>("encoder", &E::encoder));
}
Ref encode_encoder(const EncodeSpecValue& e) { return e.encoder; }

// A list field whose None is the empty list.
template <class Conv, class S, class M>
auto list_or_none(std::string_view name, M S::*member) {
    return bind::custom_field<S>(name, [name, member](const bind::Call& a, S& s) {
        const std::size_t i = a.index_of(name);
        if (a.has(i) && a.raw(i) != Py_None) s.*member = a.get<Conv>(i);
    });
}

MachineTransformSpecValue make_machine_transform(PyTypeObject*, const bind::Call& a) {
    using M = MachineTransformSpecValue;
    return bind::read_record<M>(
        a, bind::field<std::string>("source_key", &M::source_key),
        bind::field<bool>("linearize_curves", &M::linearize_curves),
        bind::field<Matrix4Arg>("world_to_machine", &M::world_to_machine),
        bind::field<Vector3Arg>("default_wcs_offset", &M::default_wcs_offset),
        bind::field<bind::Seq<LayerOffsetArg>>("layer_wcs_offsets", &M::layer_wcs_offsets),
        bind::field<bool>("reverse_z", &M::reverse_z),
        bind::field<bind::Seq<RotaryArg>>("rotary_mappings", &M::rotary_mappings),
        list_or_none<ObjectList>("default_transformers", &M::default_transformers),
        list_or_none<bind::Seq<LayerTransformersArg>>("layer_transformers", &M::layer_transformers));
}

Ref mt_matrix(const MachineTransformSpecValue& m) { return matrix_rows(m.world_to_machine); }
Ref mt_offset(const MachineTransformSpecValue& m) { return float_list(m.default_wcs_offset); }
Ref mt_layer_offsets(const MachineTransformSpecValue& m) {
    return list_of(m.layer_wcs_offsets, [](const auto& e) { return bind::tuple_of(e.first, float_list(e.second)); });
}
Ref mt_rotary(const MachineTransformSpecValue& m) { return ref_list(m.rotary_mappings); }
Ref mt_default_transformers(const MachineTransformSpecValue& m) { return ref_list(m.default_transformers); }
Ref mt_layer_transformers(const MachineTransformSpecValue& m) {
    return list_of(m.layer_transformers, [](const auto& e) { return bind::tuple_of(e.first, ref_list(e.second)); });
}

int visit_machine_transform(const MachineTransformSpecValue& m, visitproc visit, void* arg) {
    for (const Ref& r : m.rotary_mappings) Py_VISIT(r.get());
    for (const Ref& r : m.default_transformers) Py_VISIT(r.get());
    for (const auto& [uid, list] : m.layer_transformers)
        for (const Ref& r : list) Py_VISIT(r.get());
    return 0;
}
void clear_machine_transform(MachineTransformSpecValue& m) {
    m.rotary_mappings.clear();
    m.default_transformers.clear();
    m.layer_transformers.clear();
}

core::RotaryMappingSpec make_rotary(PyTypeObject*, const bind::Call& a) {
    using R = core::RotaryMappingSpec;
    return bind::read_record<R>(
        a, bind::field<std::string>("layer_uid", &R::layer_uid), bind::field<double>("diameter", &R::diameter),
        bind::field<double>("gear_ratio", &R::gear_ratio), bind::field<bool>("reverse", &R::reverse),
        bind::field<Vector3Arg>("axis_position_3d", &R::axis_position_3d),
        bind::field<Vector3Arg>("cylinder_dir", &R::cylinder_dir), bind::field<std::string>("rotary_axis", &R::rotary_axis),
        bind::field<TextOrNone>("replaced_axis", &R::replaced_axis),
        bind::field<double>("mm_per_rotation", &R::mm_per_rotation));
}
Ref rotary_position(const core::RotaryMappingSpec& r) { return float_list(r.axis_position_3d); }
Ref rotary_direction(const core::RotaryMappingSpec& r) { return float_list(r.cylinder_dir); }

// ---- docstrings ---------------------------------------------------------------------------------------

constexpr const char* k_payload_signature =
    "ComputePayload(assembler, transformers=..., state_source_keys=..., power=0.0, cut_speed=0, head_uid=None, "
    "air_assist=None, profile=False, wavelength_nm=0.0, max_power_watts=0.0, spot_size_mm=..., "
    "scan_speed_mm_per_s=100.0, power_mode=None)";
constexpr const char* k_payload_doc =
    "\n--\n\nThe parameters of one compute node that runs an assembler.\n\n"
    "Holds the assembler and transformer objects by reference; they are\n"
    "converted each time a node request using this payload is converted.";
constexpr const char* k_spec_signature = "AggregateSpec(wrap_start, groups, wrap_end, machine, transformers=...)";
constexpr const char* k_group_signature = "AggregateGroup(start_markers, inputs, end_markers, link_mode=None)";
constexpr const char* k_input_signature = "AggregateInput(source_key, placement_matrix, uid=\"\", target_dimensions=...)";
constexpr const char* k_machine_signature =
    "MachineParams(default_feed_rate=0.0, default_rapid_rate=0.0, acceleration=0.0)";
constexpr const char* k_mt_signature =
    "MachineTransformSpec(source_key, linearize_curves, world_to_machine, default_wcs_offset, layer_wcs_offsets, "
    "reverse_z, rotary_mappings, default_transformers=None, layer_transformers=None)";
constexpr const char* k_rotary_signature =
    "RotaryMappingSpec(layer_uid, diameter, gear_ratio, reverse, axis_position_3d, cylinder_dir, rotary_axis, "
    "replaced_axis, mm_per_rotation)";

std::string doc_of(const char* signature, const char* body) { return std::string(signature) + "\n--\n\n" + body; }

}  // namespace

void fill_specs(bind::Module& m) {
    // AggregateOutput
    {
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
    // ComputePayload
    {
        using P = ComputePayloadValue;
        constexpr bind::FieldErrors named_value{.value_named = true};  // the enumerations' setters
        static const std::string doc = std::string(k_payload_signature) + k_payload_doc;
        bind::Class<P> c("kelvane.cnc.execution.specs.ComputePayload", doc.c_str(), k_final);
        c.init<make_payload>(k_payload_signature)
            .readonly<&payload_assembler>("assembler", "The Assembler object (held by reference).")
            .field<&P::transformers, ObjectList>(
                "transformers", "Transformer spec objects applied after assembly (a new list on every read).")
            .field<&P::state_source_keys, bind::Seq<std::string>>(
                "state_source_keys", "Keys of the upstream nodes whose cleared-area state is carried in.")
            .field<&P::power>("power", "Laser power, a fraction of full power.")
            .field<&P::cut_speed>("cut_speed", "Cut feed rate (mm/min); 0 or less injects none.")
            .field<&P::head_uid>("head_uid", "The head to select, or None.")
            .field<&P::air_assist, ops::ModeArg<::kelvane::ops::AirAssistMode>, named_value>(
                "air_assist", "The air assist to set, or None.")
            .field<&P::profile>("profile", "Print a profiling report after assembly.")
            .field<&P::wavelength_nm>("wavelength_nm", "Emission wavelength (nm) of the burn model.")
            .field<&P::max_power_watts>("max_power_watts", "Optical power (W) at full power.")
            .field<&P::spot_size_mm, TuplePair>("spot_size_mm", "Beam spot size (x, y) in mm.")
            .field<&P::scan_speed_mm_per_s>("scan_speed_mm_per_s", "Scan speed (mm/s) of the burn model.")
            .field<&P::power_mode, ops::ModeArg<::kelvane::ops::PowerMode>, named_value>(
                "power_mode", "The power mode to set, or None.")
            .gc(&visit_payload, &clear_payload);
        c.finish(m, "ComputePayload");
    }
    // Marker and its variants
    {
        bind::Class<MarkerValue> c("kelvane.cnc.execution.specs.Marker",
                                   "An Ops marker command to emit: one of the variant classes\n"
                                   "``Marker.JobStart``, ``Marker.JobEnd``, ``Marker.LayerStart``,\n"
                                   "``Marker.LayerEnd``, ``Marker.WorkpieceStart`` and ``Marker.WorkpieceEnd``.",
                                   {.subclassable = true, .has_dict = false});
        PyTypeObject* base = c.finish(m, "Marker");
        add_variant<Kind::JobStart>(base, "JobStart", "JobStart(_tag)", "The start of the job.");
        add_variant<Kind::JobEnd>(base, "JobEnd", "JobEnd(_tag)", "The end of the job.");
        add_variant<Kind::LayerStart>(base, "LayerStart", "LayerStart(uid, _tag)", "The start of a layer.");
        add_variant<Kind::LayerEnd>(base, "LayerEnd", "LayerEnd(uid, _tag)", "The end of a layer.");
        add_variant<Kind::WorkpieceStart>(base, "WorkpieceStart", "WorkpieceStart(uid, _tag)",
                                          "The start of a workpiece.");
        add_variant<Kind::WorkpieceEnd>(base, "WorkpieceEnd", "WorkpieceEnd(uid, _tag)", "The end of a workpiece.");
    }
    // MachineParams
    {
        static const std::string doc = doc_of(k_machine_signature, "Machine rates for the time estimate.");
        bind::Class<core::MachineParams> c("kelvane.cnc.execution.specs.MachineParams", doc.c_str(), k_final);
        c.init<make_machine>(k_machine_signature)
            .readonly<&core::MachineParams::default_feed_rate>("default_feed_rate", "Cutting feed rate (mm/min).")
            .readonly<&core::MachineParams::default_rapid_rate>("default_rapid_rate", "Travel rate (mm/min).")
            .readonly<&core::MachineParams::acceleration>("acceleration", "Acceleration (mm/s\u00b2).");
        c.finish(m, "MachineParams");
    }
    // AggregateSpec
    {
        static const std::string doc =
            doc_of(k_spec_signature, "What an aggregate node joins: markers around groups of inputs, the\n"
                                     "machine rates and the transformers applied to the joined toolpath.");
        bind::Class<AggregateSpecValue> c("kelvane.cnc.execution.specs.AggregateSpec", doc.c_str(), k_final);
        c.init<make_spec>(k_spec_signature)
            .readonly<&spec_wrap_start>("wrap_start", "Markers emitted before all groups.")
            .readonly<&spec_groups>("groups", "The groups, processed in order.")
            .readonly<&spec_wrap_end>("wrap_end", "Markers emitted after all groups.")
            .readonly<&spec_machine>("machine", "The machine rates.")
            .field<&AggregateSpecValue::transformers, ObjectList>(
                "transformers", "Transformer spec objects applied to the joined toolpath.")
            .gc(+[](const AggregateSpecValue& v, visitproc visit, void* arg) -> int {
                    for (const Ref& r : v.transformers) Py_VISIT(r.get());
                    return 0;
                },
                +[](AggregateSpecValue& v) { v.transformers.clear(); });
        c.finish(m, "AggregateSpec");
    }
    // LinkMode
    {
        bind::Class<LinkModeValue> c("kelvane.cnc.execution.specs.LinkMode",
                                     "How consecutive inputs of a group are linked: ``LinkMode.none()`` or\n"
                                     "``LinkMode.sequential(safe_z)`` (retract, travel, plunge).",
                                     k_final);
        c.class_method<link_none>("none($cls)\n--\n\nNo linking.")
            .class_method<link_sequential>(
                "sequential($cls, safe_z)\n--\n\nRetract to safe_z, travel in XY and plunge between inputs."
                "\n\n:param safe_z: Retract height in mm between inputs.")
            .readonly<&LinkModeValue::tag>("tag", "\"none\" or \"sequential\".")
            .readonly<&LinkModeValue::safe_z>("safe_z", "The safe height (mm).");
        c.finish(m, "LinkMode");
    }
    // AggregateGroup
    {
        static const std::string doc = doc_of(k_group_signature, "Inputs joined in order between their markers.");
        bind::Class<GroupValue> c("kelvane.cnc.execution.specs.AggregateGroup", doc.c_str(), k_final);
        c.init<make_group>(k_group_signature)
            .readonly<&group_start>("start_markers", "Markers emitted before the inputs.")
            .readonly<&group_inputs>("inputs", "The inputs, in order.")
            .readonly<&group_end>("end_markers", "Markers emitted after the inputs.")
            .readonly<&group_link>("link_mode", "How consecutive inputs are linked.");
        c.finish(m, "AggregateGroup");
    }
    // AggregateInput
    {
        static const std::string doc =
            doc_of(k_input_signature, "One upstream toolpath, placed by a row-major 4x4 matrix and optionally\n"
                                      "scaled to target dimensions (mm).");
        bind::Class<core::AggregateInput> c("kelvane.cnc.execution.specs.AggregateInput", doc.c_str(), k_final);
        c.init<make_input>(k_input_signature)
            .readonly<&core::AggregateInput::source_key>("source_key", "Key of the upstream node.")
            .readonly<&input_matrix>("placement_matrix", "The placement as four lists of four floats (row-major).")
            .readonly<&core::AggregateInput::uid>("uid", "Uid for marker correlation.")
            .readonly<&core::AggregateInput::target_dimensions>("target_dimensions", "(width, height) in mm.");
        c.finish(m, "AggregateInput");
    }
    // EncodeSpec
    {
        static const std::string doc =
            doc_of("EncodeSpec(source_key, encoder)", "An encoder run over the Ops of one upstream node.");
        bind::Class<EncodeSpecValue> c("kelvane.cnc.execution.specs.EncodeSpec", doc.c_str(), k_final);
        c.init<make_encode>("EncodeSpec(source_key, encoder)")
            .readonly<&EncodeSpecValue::source_key>("source_key", "Key of the upstream node.")
            .readonly<&encode_encoder>("encoder", "The Encoder object.")
            .gc(+[](const EncodeSpecValue& v, visitproc visit, void* arg) -> int {
                    Py_VISIT(v.encoder.get());
                    return 0;
                },
                +[](EncodeSpecValue& v) { v.encoder = Ref(); });
        c.finish(m, "EncodeSpec");
    }
    // MachineTransformSpec
    {
        using M = MachineTransformSpecValue;
        static const std::string doc =
            doc_of(k_mt_signature, "Takes the world-space Ops of one upstream node into machine space.");
        bind::Class<M> c("kelvane.cnc.execution.specs.MachineTransformSpec", doc.c_str(), k_final);
        c.init<make_machine_transform>(k_mt_signature)
            .readonly<&M::source_key>("source_key", "Key of the upstream node.")
            .readonly<&M::linearize_curves>("linearize_curves", "Replace curves by lines first.")
            .readonly<&mt_matrix>("world_to_machine", "World-to-machine matrix, four lists of four floats.")
            .readonly<&mt_offset>("default_wcs_offset", "Work offset of layers without their own (mm).")
            .readonly<&mt_layer_offsets>("layer_wcs_offsets", "(layer uid, [x, y, z]) work offsets.")
            .readonly<&M::reverse_z>("reverse_z", "Negate Z after the transforms.")
            .readonly<&mt_rotary>("rotary_mappings", "The RotaryMappingSpec objects.")
            .readonly<&mt_default_transformers>("default_transformers", "Transformers outside the listed layers.")
            .readonly<&mt_layer_transformers>("layer_transformers", "(layer uid, transformers) per layer.")
            .gc(&visit_machine_transform, &clear_machine_transform);
        c.finish(m, "MachineTransformSpec");
    }
    // RotaryMappingSpec
    {
        static const std::string doc = doc_of(k_rotary_signature, "The rotary set-up of one layer.");
        bind::Class<core::RotaryMappingSpec> c("kelvane.cnc.execution.specs.RotaryMappingSpec", doc.c_str(), k_final);
        c.init<make_rotary>(k_rotary_signature)
            .readonly<&core::RotaryMappingSpec::layer_uid>("layer_uid", "The layer this mapping applies to.")
            .readonly<&core::RotaryMappingSpec::diameter>("diameter", "Workpiece diameter (mm).")
            .readonly<&core::RotaryMappingSpec::gear_ratio>("gear_ratio", "Gear ratio of the rotary drive.")
            .readonly<&core::RotaryMappingSpec::reverse>("reverse", "Negate the degree values.")
            .readonly<&rotary_position>("axis_position_3d", "Where the rotary axis is mounted (mm).")
            .readonly<&rotary_direction>("cylinder_dir", "Direction of the cylinder axis.")
            .readonly<&core::RotaryMappingSpec::rotary_axis>("rotary_axis", "The rotary machine axis.")
            .readonly<&core::RotaryMappingSpec::replaced_axis>("replaced_axis", "The world axis replaced, or None.")
            .readonly<&core::RotaryMappingSpec::mm_per_rotation>("mm_per_rotation", "mm per rotation; 0: none.");
        c.finish(m, "RotaryMappingSpec");
    }
}

}  // namespace kelvane::python::cnc::execution
