#pragma once
// Heap types that hold one C++ value by value.
//
//   bind::Class<Matrix> c("kelvane.geo.Matrix", doc);
//   c.init<make_matrix>("Matrix(data=None)").method<invert>("invert($self)\n--\n\n…").slot(Py_tp_repr, repr);
//   c.finish(module);   // creates the type, adds it to the module
//
// Values are read and written through borrow guards: any number of readers or one writer.  A writer
// while another call holds the object raises RuntimeError "Already borrowed"; a reader while a writer
// holds it raises "Already mutably borrowed".
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>

#include "python/bind/def.hpp"
#include "python/bind/module.hpp"
#include "python/bind/registry.hpp"

namespace kelvane::python::bind {

struct InstanceHead {
    PyObject_HEAD
    PyObject* dict;
    PyObject* weakrefs;
    int borrow;  // > 0 readers, -1 one writer
    bool constructed;
};

template <class T>
struct Instance : InstanceHead {
    alignas(T) unsigned char storage[sizeof(T)];
    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
};

template <class T>
struct TypeSlot {
    static inline PyTypeObject* type = nullptr;
};

// A dealloc's last step for an instance of a heap type: frees it and drops its reference to the type.
inline void free_instance(PyObject* o) {
    const Ref type = Ref::steal(reinterpret_cast<PyObject*>(Py_TYPE(o)));
    Py_TYPE(o)->tp_free(o);
}

template <class T>
PyTypeObject* type_of() {
    return TypeSlot<T>::type;
}

template <class T>
bool is_instance(PyObject* o) {
    return TypeSlot<T>::type && PyObject_TypeCheck(o, TypeSlot<T>::type);
}

template <class T>
Instance<T>* instance(PyObject* o) {
    return static_cast<Instance<T>*>(reinterpret_cast<InstanceHead*>(o));
}

// Direct access without a borrow (for code that already holds one, or single-threaded setup).
template <class T>
T& value_of(PyObject* o) {
    return instance<T>(o)->value();
}

void raise_already_borrowed();          // "Already borrowed"
void raise_already_mutably_borrowed();  // "Already mutably borrowed"

// Shared borrow for the guard's lifetime; keeps the object alive.
template <class T>
class Shared {
public:
    explicit Shared(PyObject* o) : obj_(Ref::borrow(o)) {
        auto* h = instance<T>(o);
        if (h->borrow < 0) raise_already_mutably_borrowed();
        ++h->borrow;
    }
    Shared(Shared&& o) noexcept : obj_(std::move(o.obj_)) {}
    Shared(const Shared&) = delete;
    ~Shared() {
        if (obj_) --instance<T>(obj_.get())->borrow;
    }
    const T& operator*() const { return instance<T>(obj_.get())->value(); }
    const T* operator->() const { return &instance<T>(obj_.get())->value(); }
    PyObject* object() const { return obj_.get(); }

private:
    Ref obj_;
};

// Exclusive borrow for the guard's lifetime.
template <class T>
class Exclusive {
public:
    explicit Exclusive(PyObject* o) : obj_(Ref::borrow(o)) {
        auto* h = instance<T>(o);
        if (h->borrow != 0) raise_already_borrowed();
        h->borrow = -1;
    }
    Exclusive(Exclusive&& o) noexcept : obj_(std::move(o.obj_)) {}
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() {
        if (obj_) instance<T>(obj_.get())->borrow = 0;
    }
    T& operator*() const { return instance<T>(obj_.get())->value(); }
    T* operator->() const { return &instance<T>(obj_.get())->value(); }
    PyObject* object() const { return obj_.get(); }

private:
    Ref obj_;
};

// Argument converters for class instances: Converter<Shared<T>> checks the class and borrows.
template <class T>
struct Converter<Shared<T>> {
    using value_type = Shared<T>;
    static Shared<T> convert(PyObject* o) {
        if (!is_instance<T>(o)) raise_not_instance(o, TypeSlot<T>::type ? short_name() : "object");
        return Shared<T>(o);
    }
    static const char* short_name() {
        const char* n = TypeSlot<T>::type->tp_name;
        const char* dot = std::strrchr(n, '.');
        return dot ? dot + 1 : n;
    }
};

// A new Python object owning `v`.
template <class T>
Ref wrap(T v, PyTypeObject* type = nullptr) {
    PyTypeObject* tp = type ? type : TypeSlot<T>::type;
    if (!tp) raise(PyExc_RuntimeError, "class not initialised");
    Ref o = own(tp->tp_alloc(tp, 0));
    auto* inst = instance<T>(o.get());
    new (inst->storage) T(std::move(v));
    inst->constructed = true;
    return o;
}

using Getter = PyObject* (*)(PyObject* self, void*);
using Setter = int (*)(PyObject* self, PyObject* value, void*);
// Builds the value of a new instance from the constructor's arguments.
template <class T>
using InitFn = T (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

struct ClassOptions {
    bool subclassable = false;
    bool has_dict = false;
    bool weakrefs = false;
    bool gc = false;  // set by Class::gc; a __dict__ makes the class collectable too
    // The base class (built first, subclassable); the value type's instance must extend the base's.
    PyTypeObject* base = nullptr;
};

class ClassBuilder {
public:
    ClassBuilder(const char* qualified_name, const char* doc, std::size_t basicsize, destructor dealloc,
                 ClassOptions opts);
    void add_method(const char* name, FastFunction fn, const char* doc, int flags);
    // The closure is `closure`, or the name when null (for setters' messages).
    void add_property(const char* name, Getter get, Setter set, const char* doc, void* closure = nullptr);
    void add_slot(int slot, void* fn);
    void enable_gc(void* traverse, void* clear);
    PyTypeObject* build();
    // The qualified name's last component.
    const char* short_name() const;

private:
    std::string name_, doc_;
    std::size_t basicsize_;
    ClassOptions opts_;
    bool has_new_ = false;
    std::vector<PyType_Slot> slots_;
    std::vector<PyMethodDef>* methods_;
    std::vector<PyGetSetDef>* getsets_;
    std::vector<PyMemberDef>* members_;
    std::deque<std::string>* texts_;
    const char* keep(const char* s);
};

// How a field's setter words its refusals.
struct FieldErrors {
    bool value_named = false;  // TypeError "argument 'value': <message>" in place of the attribute's name
    bool no_deleter = false;   // deleting raises AttributeError "property has no deleter"
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field's new value, converted by Conv (void: by the converter of V) before the instance is borrowed:
// an optional takes None as absent; a tuple-like value builds V.
template <class V, class Conv>
V field_value(PyObject* value, const char* label) {
    if constexpr (is_optional<V>::value) {
        if (value == Py_None) return std::nullopt;
        return field_value<typename V::value_type, Conv>(value, label);
    } else {
        using C = std::conditional_t<std::is_void_v<Conv>, V, Conv>;
        auto converted = convert_arg<C>(value, label);
        if constexpr (std::is_convertible_v<decltype(converted), V>) return converted;
        else return std::make_from_tuple<V>(std::move(converted));
    }
}

// A field's refused deletion: TypeError "cannot delete NAME", or AttributeError "property has no deleter".
[[noreturn]] inline void raise_cannot_delete(const char* name, bool no_deleter) {
    if (no_deleter) raise(PyExc_AttributeError, "property has no deleter");
    raise_format(PyExc_TypeError, "cannot delete %s", name);
}

template <class T>
class Class {
public:
    Class(const char* qualified_name, const char* doc, ClassOptions opts = {})
        : b_(qualified_name, doc, sizeof(Instance<T>), &dealloc, opts) {
        if (opts.has_dict) {
            b_.enable_gc(reinterpret_cast<void*>(&tp_traverse), reinterpret_cast<void*>(&tp_clear));
            gc_enabled_ = true;
        }
    }

    // The constructor: Fn(type, call) builds the value; `signature` ("Matrix(data=None)") names the
    // parameters as a text signature does.
    template <T (*Fn)(PyTypeObject*, const Call&)>
    Class& init(const char* signature) {
        static const Signature* sig = &Signature::parse(signature);
        init_fn() = +[](PyTypeObject* type, PyObject* args, PyObject* kwargs) -> T {
            std::optional<T> made;
            Call::with_tuple(*sig, reinterpret_cast<PyObject*>(type), args, kwargs,
                             [&](const Call& a) { made.emplace(Fn(type, a)); });
            return std::move(*made);
        };
        b_.add_slot(Py_tp_new, reinterpret_cast<void*>(&tp_new));
        return *this;
    }
    // A constructor that reads the argument tuple and keyword dictionary itself (a `**kwargs` bag, which
    // text signatures do not describe).
    template <T (*Fn)(PyTypeObject*, PyObject* args, PyObject* kwargs)>
    Class& init_raw() {
        init_fn() = Fn;
        b_.add_slot(Py_tp_new, reinterpret_cast<void*>(&tp_new));
        return *this;
    }
    // Body F as a method, class method or static method named by the text signature that starts `doc`
    // ("name($self, x)\n--\n\n…"); `a.self` is the instance (the class for class methods).
    template <Body F, int K = 0>
    Class& method(const char* doc) {
        const auto [name, entry] = Bound<F, K>::declare(doc);
        b_.add_method(name, entry, doc, 0);
        return *this;
    }
    template <Body F, int K = 0>
    Class& class_method(const char* doc) {
        const auto [name, entry] = Bound<F, K>::declare(doc);
        b_.add_method(name, entry, doc, METH_CLASS);
        return *this;
    }
    template <Body F, int K = 0>
    Class& static_method(const char* doc) {
        const auto [name, entry] = Bound<F, K>::declare(doc);
        b_.add_method(name, entry, doc, METH_STATIC);
        return *this;
    }
    // A method beside the slot of the same name (`__add__` beside Py_nb_add): it takes the place of the
    // slot's generic wrapper in the class dictionary, so that Python shows its docstring; the operator
    // itself still goes through the slot.
    template <Body F, int K = 0>
    Class& slot_method(const char* doc) {
        const auto [name, entry] = Bound<F, K>::declare(doc);
        b_.add_method(name, entry, doc, METH_COEXIST);
        return *this;
    }
    // A const member function of T, or a free function of `const T&`, as a method; its further arguments
    // are converted by the converters Args, in order, before the instance is borrowed:
    //   c.method<&Matrix::is_identity>("is_identity($self)\n--\n\nWhether …");
    //   c.method<&Geometry::point_at, std::uint64_t, double>("get_point_at($self, segment_index, t)\n--\n\n…");
    template <auto Fn, class... Args>
        requires(!std::is_same_v<decltype(Fn), Body>)
    Class& method(const char* doc) {
        return method<&call_const<Fn, Args...>>(doc);
    }
    // A read-only attribute from a data member, a nullary const member function or a free function of
    // `const T&`, optionally projected further by members or functions of the previous step's value:
    //   c.readonly<&TraceEvent::time>("time", "Seconds since the trace started.");
    //   c.readonly<&Geometry::commands, commands_to_list>("data", "The commands as …");
    template <auto Member, auto... Then>
    Class& readonly(const char* name, const char* doc = nullptr) {
        b_.add_property(name, &get_member<Member, Then...>, nullptr, doc);
        return *this;
    }
    // A read-write attribute from a data member.  The value is read with the converter Conv (by default
    // that of the member's type) and assigned, or built from the converted tuple-like value
    // (`field<&Geometry::last_move_to, Tuple<3>>` fills a Point3 from three numbers); an optional member
    // takes None as absent and converts any other value with Conv (by default that of the value's type).
    // A refused value raises the converter's error, a TypeError as "argument 'NAME': <message>", and
    // leaves the member as it was.  Deleting it raises TypeError "cannot delete NAME".  `E` words both
    // refusals otherwise (see FieldErrors).
    template <auto Member, class Conv = void, FieldErrors E = FieldErrors{}>
    Class& field(const char* name, const char* doc = nullptr) {
        b_.add_property(name, &get_member<Member>, &set_member<Member, Conv, E>, doc);
        return *this;
    }
    Class& property(const char* name, Getter get, Setter set = nullptr, const char* doc = nullptr,
                    void* closure = nullptr) {
        b_.add_property(name, get, set, doc, closure);
        return *this;
    }
    Class& slot(int slot, void* fn) {
        b_.add_slot(slot, fn);
        return *this;
    }
    // Makes instances collectable: `visit` reports the Python objects the value holds (return the first
    // non-zero result of `v(obj, arg)`), `clear` drops them.  Needed when a value can hold a reference
    // cycle back to itself (a user dictionary, attributes).
    using VisitFn = int (*)(const T&, visitproc v, void* arg);
    using ClearFn = void (*)(T&);
    Class& gc(VisitFn visit, ClearFn clear) {
        visit_fn() = visit;
        clear_fn() = clear;
        if (!gc_enabled_) b_.enable_gc(reinterpret_cast<void*>(&tp_traverse), reinterpret_cast<void*>(&tp_clear));
        gc_enabled_ = true;
        return *this;
    }
    // Makes instances unhashable.
    Class& unhashable() {
        b_.add_slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented));
        return *this;
    }
    PyTypeObject* finish(Module& module, const char* attr_name) {
        PyTypeObject* tp = build_type();
        module.add(attr_name, Ref::borrow(reinterpret_cast<PyObject*>(tp)));
        return tp;
    }
    // The same under the last component of the qualified name.
    PyTypeObject* finish(Module& module) { return finish(module, b_.short_name()); }
    // The class without adding it to a module (a nested class, set as an attribute of another).
    PyTypeObject* build_type() {
        PyTypeObject* tp = b_.build();
        // The registry owns the class; the slot is set once (the module executes once per process).
        Registry::keep(Ref::borrow(reinterpret_cast<PyObject*>(tp)));
        TypeSlot<T>::type = tp;
        return tp;
    }

private:
    // One step of a projection: a data member, a member function or a free function of v.
    template <auto Fn, class V, class... A>
    static decltype(auto) apply_member(const V& v, A&&... args) {
        if constexpr (std::is_member_object_pointer_v<decltype(Fn)>) return (v.*Fn);
        else if constexpr (std::is_member_function_pointer_v<decltype(Fn)>) return (v.*Fn)(std::forward<A>(args)...);
        else return Fn(v, std::forward<A>(args)...);
    }
    // The steps applied in order; a step that gives a new value makes the result a value, never a
    // reference into a temporary.
    template <auto Fn, auto... Then, class V>
    static decltype(auto) project(const V& v) {
        if constexpr (sizeof...(Then) == 0) {
            return apply_member<Fn>(v);
        } else if constexpr (std::is_reference_v<decltype(apply_member<Fn>(v))>) {
            return project<Then...>(apply_member<Fn>(v));
        } else {
            using R = std::remove_cvref_t<decltype(project<Then...>(apply_member<Fn>(v)))>;
            return R(project<Then...>(apply_member<Fn>(v)));
        }
    }
    template <auto Fn, class... Args>
    static Out call_const(const Call& a) {
        auto args = a.get_all<Args...>();
        Shared<T> guard(a.self);
        return std::apply([&](auto&... v) { return Out(apply_member<Fn>(*guard, v...)); }, args);
    }
    template <auto Member, auto... Then>
    static PyObject* get_member(PyObject* o, void*) {
        return guard([&]() -> PyObject* {
            Shared<T> g(o);
            return to_py(project<Member, Then...>(*g)).release();
        }, static_cast<PyObject*>(nullptr));
    }
    template <auto Member, class Conv, FieldErrors E>
    static int set_member(PyObject* o, PyObject* value, void* name) {
        return guard([&]() -> int {
            const char* attr = static_cast<const char*>(name);
            if (!value) raise_cannot_delete(attr, E.no_deleter);
            using V = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;
            V converted = field_value<V, Conv>(value, E.value_named ? "value" : attr);
            Exclusive<T> g(o);
            (*g).*Member = std::move(converted);
            return 0;
        }, -1);
    }
    static VisitFn& visit_fn() {
        static VisitFn fn = nullptr;
        return fn;
    }
    static ClearFn& clear_fn() {
        static ClearFn fn = nullptr;
        return fn;
    }
    // The collector cannot take an exception: a failing callback is reported as unraisable.
    static int tp_traverse(PyObject* o, visitproc visit, void* arg) {
        auto* inst = instance<T>(o);
        Py_VISIT(Py_TYPE(o));
        Py_VISIT(inst->dict);
        if (!inst->constructed || !visit_fn()) return 0;
        const int r = guard([&] { return visit_fn()(inst->value(), visit, arg); }, 0);
        if (PyErr_Occurred()) PyErr_WriteUnraisable(o);
        return r;
    }
    static int tp_clear(PyObject* o) {
        auto* inst = instance<T>(o);
        Py_CLEAR(inst->dict);
        if (inst->constructed && clear_fn()) {
            guard([&] { clear_fn()(inst->value()); return 0; }, 0);
            if (PyErr_Occurred()) PyErr_WriteUnraisable(o);
        }
        return 0;
    }
    static InitFn<T>& init_fn() {
        static InitFn<T> fn = nullptr;
        return fn;
    }
    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guard([&]() -> PyObject* { return wrap<T>(init_fn()(type, args, kwargs), type).release(); },
                     static_cast<PyObject*>(nullptr));
    }
    static void dealloc(PyObject* o) {
        auto* inst = instance<T>(o);
        PyTypeObject* tp = Py_TYPE(o);
        if (PyType_HasFeature(tp, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(o);
        if (inst->weakrefs) PyObject_ClearWeakRefs(o);
        Py_CLEAR(inst->dict);
        if (inst->constructed) inst->value().~T();
        free_instance(o);
    }
    ClassBuilder b_;
    bool gc_enabled_ = false;
};

}  // namespace kelvane::python::bind
