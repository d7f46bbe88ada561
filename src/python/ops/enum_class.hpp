#pragma once
// The Python classes of the ops layer's small enumerations (command types and categories, section
// types, raster modes, the machine modes): each object holds one 8-bit member value and never changes.
// No constructor; one object per member as a class attribute, made when the class is built; every
// other object is made fresh by `make`.  Read-only `value` and `name`, repr "Class.MEMBER", equality
// with objects of the same class only, no ordering.  Hashing is either refused or the SipHash-1-3 of
// the value (as the mode classes hash), and `str` is either the repr or the bare name.
#include <array>
#include <span>
#include <string_view>

#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

class EnumClass {
public:
    struct Member {
        std::string_view name;
        std::uint8_t value;
    };
    struct Options {
        bool hashable = false;     // hash = SipHash-1-3 of the value as 8 bytes little-endian; else unhashable
        bool str_is_name = false;  // str() gives the bare member name; else the repr
    };

    // Creates the class (named by `qualified_name`, "kelvane.ops.types.CommandType") and its members.
    void build(const char* qualified_name, const char* doc, std::span<const Member> members, Options opts);
    bool built() const { return type_ != nullptr; }
    PyTypeObject* type() const { return type_; }
    const char* short_name() const { return short_name_; }

    // A new object holding `value`, which must be a member value.
    bind::Ref make(std::uint8_t value) const;
    bool is_instance(PyObject* o) const { return type_ && Py_TYPE(o) == type_; }
    // The value of an object of this class (unchecked).
    static std::uint8_t value_of(PyObject* o);
    // The value of an object of this class; TypeError "'int' object is not an instance of 'Class'" else.
    std::uint8_t read(PyObject* o) const;
    // Adds the class to `m` under its short name.
    void add_to(bind::Module& m) const;

private:
    PyTypeObject* type_ = nullptr;
    const char* short_name_ = "";
    // Per value: the interned name and repr (null for bytes that are no member) and the hash.
    std::array<PyObject*, 256> names_{};
    std::array<PyObject*, 256> reprs_{};
    std::array<Py_hash_t, 256> hashes_{};
    friend struct EnumSlots;
};

}  // namespace kelvane::python::ops
