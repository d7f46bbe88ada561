#include "python/ops/convert/axis_map.hpp"

#include <string>

#include "python/ops/objects.hpp"

namespace kelvane::python::ops {

std::vector<core::AxisValue> py_to_axis_map_helper(PyObject* dict) {
    // A snapshot of the items: converting a value can run Python code that changes the dict, and each
    // pair tuple holds its key and value while they are read.
    const bind::Ref items = bind::own(PyDict_Items(dict));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    std::vector<core::AxisValue> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const bind::Ref pair = bind::Ref::borrow(PyList_GET_ITEM(items.get(), i));
        PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
        const double value = bind::to_double(PyTuple_GET_ITEM(pair.get(), 1));
        core::Axis axis;
        if (is_axis(key)) {
            axis = read_axis(key);
        } else {
            const std::string label = bind::Converter<std::string>::convert(key);
            const auto single = core::Axis::from_name(label);
            if (!single) bind::raise(PyExc_ValueError, "unknown axis label: " + label);
            axis = *single;
        }
        out.push_back({axis, value});
    }
    return out;
}

bind::Ref axis_map_to_py_helper(std::span<const core::AxisValue> values) {
    bind::Ref dict = bind::own(PyDict_New());
    for (const core::AxisValue& v : values) {
        const bind::Ref key = new_axis(v.axis);
        const bind::Ref value = bind::own(PyFloat_FromDouble(v.value));
        bind::check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
    }
    return dict;
}

}  // namespace kelvane::python::ops
