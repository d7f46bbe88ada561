// The section and state-block markers and the time estimates of kelvane.ops.Ops.
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Write = bind::Exclusive<core::Ops>;
using Read = bind::Shared<core::Ops>;

// ---- markers ------------------------------------------------------------------------------------

bind::Out ops_section_start(const bind::Call& a) {
    // All three arguments are converted before the write borrow is taken, so a bad one raises
    // without a marker being added.
    const core::SectionType type = a.get<SectionTypeArg>(0);
    const std::string uid = a.get<std::string>(1);
    const auto mode = a.get_optional<RasterModeArg>(2);
    // The engine reports a refused marker through its result, and unwrap turns that into the
    // failure of the call. The borrow is a temporary and ends with this statement.
    bind::unwrap(Write(a.self)->ops_section_start(type, uid, mode));
    return bind::none();
}

bind::Out ops_section_end(const bind::Call& a) {
    const core::SectionType type = a.get<SectionTypeArg>(0);
    // The end marker takes no workpiece uid, so the mode is argument 1 here and argument 2 at the
    // start marker.
    const auto mode = a.get_optional<RasterModeArg>(1);
    bind::unwrap(Write(a.self)->ops_section_end(type, mode));
    return bind::none();
}

bind::Out state_block_start(const bind::Call& a) {
    // Owns the text for the whole call. The next statement passes on only a view of it, which
    // would dangle if the string were a temporary that ended earlier.
    const auto name = a.get_optional<std::string>(0);
    Write(a.self)->state_block_start(name ? std::optional<std::string_view>(*name) : std::nullopt);
    return bind::none();
}

bind::Out state_block_end(const bind::Call& a) {
    // Unlike the section markers, the state-block calls have no result to unwrap.
    Write(a.self)->state_block_end();
    return bind::none();
}

// ---- time ---------------------------------------------------------------------------------------

// The three parameters starting at argument `first`, with their defaults.
struct Params {
    double feed, rapid, accel;
};
// Methods that take only the parameters pass 0; those with a leading index or time pass 1. For
// get_cumulative_time_at(5, 800.0) the index is 5, feed is argument 1 with 800.0, and rapid and
// accel fall back to 3000.0 and 1000.0. The defaults are repeated in the signature texts of
// add_time, so both places must change together.
Params params_from(const bind::Call& a, std::size_t first) {
    const double feed = a.get<double>(first, 1000.0);
    const double rapid = a.get<double>(first + 1, 3000.0);
    const double accel = a.get<double>(first + 2, 1000.0);
    return {feed, rapid, accel};
}

// Both estimates run under the exclusive borrow, whereas the index methods below need only the
// shared one.
bind::Out estimate_time(const bind::Call& a) {
    const Params p = params_from(a, 0);
    return Write(a.self)->estimate_time(p.feed, p.rapid, p.accel);
}

bind::Out estimate_command_times(const bind::Call& a) {
    const Params p = params_from(a, 0);
    return Write(a.self)->estimate_command_times(p.feed, p.rapid, p.accel);
}

bind::Out build_cumulative_time_index(const bind::Call& a) {
    const Params p = params_from(a, 0);
    // A named local rather than a temporary, because the Ops has to stay borrowed until the whole
    // list has been filled.
    const Read self(a.self);
    // Held in a local because the span taken next points into its buffer; dropping the handle
    // earlier could leave the span without its data.
    const auto cache = self->ensure_time_index(p.feed, p.rapid, p.accel);
    const std::span<const double> index = cache->index.span();
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(index.size())));
    // Each time is copied into a new Python float, so changing the returned list has no effect on
    // the cached index.
    for (std::size_t i = 0; i < index.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), bind::to_py(index[i]).release());
    return list;
}

bind::Out get_cumulative_time_at(const bind::Call& a) {
    // The index is argument 0 and the parameters follow from 1. They are converted first, and the
    // shared borrow lasts for the lookup only.
    const std::size_t idx = a.get<std::size_t>(0);
    const Params p = params_from(a, 1);
    return Read(a.self)->get_cumulative_time_at(idx, p.feed, p.rapid, p.accel);
}

bind::Out find_index_at_time(const bind::Call& a) {
    const double t = a.get<double>(0);
    const Params p = params_from(a, 1);
    return Read(a.self)->find_index_at_time(t, p.feed, p.rapid, p.accel);
}

// The shared body of the three cache attributes. It reads the cache as it stands and does not
// bring it up to date, so looking at an attribute does not change what it reports.
template <class F>
PyObject* read_cache(PyObject* self, F&& f) {
    return bind::guard([&]() -> PyObject* {
        const Read ops(self);
        // The lock is a temporary that lives until f has returned. f must therefore return a
        // finished Python object and not keep a reference into the cache.
        bind::Ref out = f(*ops->lock_time_cache());
        return out.release();
    }, static_cast<PyObject*>(nullptr));
}

PyObject* get_time_dirty(PyObject* self, void*) {
    return read_cache(self, [](const core::container::TimeCache& c) {
        // The acquire order makes everything written before a matching release store of the flag
        // visible to this thread.
        return bind::to_py(c.dirty.load(std::memory_order_acquire));
    });
}

PyObject* get_cached_time(PyObject* self, void*) {
    // May be older than the current commands; _time_dirty tells whether it still applies.
    return read_cache(self, [](const core::container::TimeCache& c) { return bind::to_py(c.cached_time); });
}

PyObject* get_time_params(PyObject* self, void*) {
    return read_cache(self, [](const core::container::TimeCache& c) -> bind::Ref {
        // The parameters are optional, so the null test has to come before the three fields are
        // read.
        if (!c.params) return bind::none();
        // The order is that of the parameters of the time methods, so the tuple can be unpacked
        // straight into a call such as estimate_time(*params).
        return bind::tuple_of(c.params->default_feed_rate, c.params->default_rapid_rate, c.params->acceleration);
    });
}

}  // namespace

// The parameter notes shared by the five time methods.
#define KELVANE_TIME_PARAMS_DOC                                                         \
    "\n\n:param default_feed_rate: Feed rate in mm/min until a SetFeedRate command.\n"  \
    ":param default_rapid_rate: Rapid rate in mm/min until a SetRapidRate command.\n"  \
    ":param acceleration: Acceleration in mm/s^2 (0 or less: constant speed)."

// The parameter names in each signature text must follow the argument positions the handlers read.
// The three underscore attributes pass a null setter, which makes them read-only from Python.
void add_time(OpsClass& c) {
    c.method<ops_section_start>(
         "ops_section_start($self, section_type, workpiece_uid, *, raster_mode=None)\n--\n\n"
         "Mark the start of an operations section.\n\n"
         "A RASTER_FILL section needs a raster mode; a VECTOR_OUTLINE section takes none."
         "\n\n:param section_type: A SectionType.\n"
         ":param workpiece_uid: The workpiece's UID.\n"
         ":param raster_mode: Optional RasterMode of a raster section.")
        .method<ops_section_end>(
            "ops_section_end($self, section_type, *, raster_mode=None)\n--\n\nMark the end of an operations section."
            "\n\n:param section_type: A SectionType.\n"
            ":param raster_mode: Optional RasterMode of a raster section.")
        .method<state_block_start>(
            "state_block_start($self, name)\n--\n\nMark the start of a state block (*name* may be None)."
            "\n\n:param name: The block's name, or None.")
        .method<state_block_end>("state_block_end($self)\n--\n\nMark the end of a state block.")
        .method<estimate_time>(
            "estimate_time($self, default_feed_rate=1000.0, default_rapid_rate=3000.0, acceleration=1000.0)\n--\n\n"
            "Estimate the total run time in seconds (XY lengths, trapezoidal speed profile)." KELVANE_TIME_PARAMS_DOC)
        .method<estimate_command_times>(
            "estimate_command_times($self, default_feed_rate=1000.0, default_rapid_rate=3000.0, "
            "acceleration=1000.0)\n--\n\nEstimate the duration of every command in seconds, as a list."
            KELVANE_TIME_PARAMS_DOC)
        .method<build_cumulative_time_index>(
            "build_cumulative_time_index($self, default_feed_rate=1000.0, default_rapid_rate=3000.0, "
            "acceleration=1000.0)\n--\n\n"
            "The cumulative time index: entry i is the time elapsed once command i has run." KELVANE_TIME_PARAMS_DOC)
        .method<get_cumulative_time_at>(
            "get_cumulative_time_at($self, idx, default_feed_rate=1000.0, default_rapid_rate=3000.0, "
            "acceleration=1000.0)\n--\n\n"
            "The cumulative time at command *idx*; the total beyond the end, 0.0 when empty."
            "\n\n:param idx: Command index; negative counts from the end." KELVANE_TIME_PARAMS_DOC)
        .method<find_index_at_time>(
            "find_index_at_time($self, t, default_feed_rate=1000.0, default_rapid_rate=3000.0, "
            "acceleration=1000.0)\n--\n\nThe largest command index whose cumulative time is at most *t* seconds;\n"
            "0 before the first command completes or when empty."
            "\n\n:param t: Time in seconds from the start." KELVANE_TIME_PARAMS_DOC)
        .property("_time_dirty", &get_time_dirty, nullptr, "Whether the time index is stale.")
        .property("_cached_time", &get_cached_time, nullptr, "The total time at the last index rebuild.")
        .property("_time_params", &get_time_params, nullptr,
                  "The (default_feed_rate, default_rapid_rate, acceleration) of the last index rebuild, or None.");
}

#undef KELVANE_TIME_PARAMS_DOC

}  // namespace kelvane::python::ops
