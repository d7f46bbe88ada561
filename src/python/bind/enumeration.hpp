#pragma once
// Enumerations as classes with singleton members: `int(member)`, repr and str "Class.MEMBER",
// optional `name`/`value` properties, no public constructor.
#include "python/bind/module.hpp"

namespace kelvane::python::bind {

struct EnumMember {
    const char* name;
    long long value;
};

// Members of a text enumeration: `str(member)` and its `value` are the text.
struct EnumTextMember {
    const char* name;
    long long value;
    const char* text;
};

// A text enumeration's extras: identity equality and hashing (plain objects), and `__reduce__` /
// `__deepcopy__` returning the member itself, with these doc texts.
struct EnumTextStyle {
    const char* reduce_doc;
    const char* deepcopy_doc;
};

// Selects the form whose `value` is the member's text while `str`, like repr, is "Class.MEMBER".
struct EnumValueTexts {};

class EnumType {
public:
    // `qualified_name` like "kelvane.geo.shape.polygon.JoinStyle".  Members compare equal only to
    // members of their own class with the same value (ordering raises TypeError); an unhashable
    // enumeration's members cannot be set elements or dictionary keys.
    EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumMember> members,
             bool name_value_properties = false, bool hashable = true);
    // A text enumeration: `name` and `value` (the text) properties, `str` the text, repr "Class.MEMBER".
    EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumTextMember> members,
             const EnumTextStyle& style);
    // `int()` and hashing by the integer as the plain form; `name` and `value` (the text) properties.
    EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumTextMember> members,
             EnumValueTexts);
    PyTypeObject* type() const { return type_; }
    // The singleton for a value; raises ValueError for an unknown one.
    Ref member(long long value) const;
    // The value of a member of this class; raises TypeError naming the class otherwise.
    long long value_of(PyObject* o) const;
    bool is_member(PyObject* o) const { return PyObject_TypeCheck(o, type_); }
    void add_to(Module& m) const;
    const std::string& short_name() const { return short_name_; }

private:
    void make_members(std::initializer_list<EnumTextMember> members);
    PyTypeObject* type_ = nullptr;
    std::string short_name_;
    std::vector<std::pair<long long, PyObject*>> members_;
};

// One registered enumeration per C++ enum type.
template <class E>
struct EnumSlot {
    static inline const EnumType* type = nullptr;
};

template <class E>
    requires std::is_enum_v<E>
struct Converter<E> {
    using value_type = E;
    static E convert(PyObject* o) { return static_cast<E>(EnumSlot<E>::type->value_of(o)); }
};

template <class E>
    requires std::is_enum_v<E>
Ref to_py(E v) {
    return EnumSlot<E>::type->member(static_cast<long long>(v));
}

}  // namespace kelvane::python::bind
