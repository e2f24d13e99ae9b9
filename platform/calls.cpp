// Calling methods and properties of objects as a host program does: choose
// the method by name and by the runtime types of the arguments, pass them
// with the exact C types the declaration spells, and take ownership of what
// comes back.
#include <sstream>
#include <stdexcept>

#include "host_state.h"

namespace standin {
namespace {

// Whether the argument may be passed for a parameter of that type: scalars
// by kind; an object when it is nil or of that class or of a class that
// implements that interface; a typed nil by its static type.
bool Fits(Host::State& state, const TypeName& parameter, const Arg& argument) {
    switch (argument.Kind()) {
        case TypeKind::None:
            // A plain nil argument of kind None fits only a String or object parameter, never an
            // Integer or Boolean one.
            return parameter.kind == TypeKind::String || parameter.kind == TypeKind::Object;
        case TypeKind::Integer:
        case TypeKind::Boolean:
        case TypeKind::String:
            // Scalars must match kind exactly; no conversion is tried, so an Integer argument
            // never fits a String parameter.
            return parameter.kind == argument.Kind();
        case TypeKind::Object: {
            if (parameter.kind != TypeKind::Object) return false;
            // A non-empty NilType marks a typed nil, judged by its static type rather than by any
            // object: an exact name match, or a known class that lists the parameter's interface.
            if (!argument.NilType().empty()) {
                if (argument.NilType() == parameter.name) return true;
                const ClassInfo* staticClass = state.ClassNamed(argument.NilType());
                return staticClass != nullptr && staticClass->Implements(parameter.name);
            }
            // An object argument holding a null pointer and no static type fits any object
            // parameter.
            if (argument.Object() == nullptr) return true;
            // An unknown pointer is recorded as a violation by FindObject and then fits nothing.
            ObjectSlot* slot = state.FindObject(argument.Object(), "argument");
            return slot != nullptr && state.IsA(*slot, parameter.name);
        }
        // An unsupported argument never fits, so any call carrying one finds no method.
        case TypeKind::Unsupported:
            break;
    }
    return false;
}

bool AllFit(Host::State& state, const Declaration& declaration, const std::vector<Arg>& arguments) {
    // Counts must match exactly before any type is checked.
    if (declaration.parameters.size() != arguments.size()) return false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!Fits(state, declaration.parameters[i].type, arguments[i])) return false;
    }
    return true;
}

std::string DescribeArguments(const std::vector<Arg>& arguments) {
    std::string text = "(";
    // Joins each argument's Describe text with commas inside parentheses; no arguments give "()".
    for (std::size_t i = 0; i < arguments.size(); ++i) text += (i > 0 ? ", " : "") + arguments[i].Describe();
    return text + ")";
}

// A result as the caller's own: a String or object carries one reference.
Value TakeResult(Host::State& state, const RawValue& raw, const std::string& what) {
    switch (raw.kind) {
        case TypeKind::Integer: return Value::Integer(raw.integer);
        case TypeKind::Boolean: return Value::Boolean(raw.boolean);
        case TypeKind::String:
            // A non-nil String the host does not know is recorded as a violation by FindString and
            // dropped as an empty Value rather than wrapped.
            if (raw.string != nullptr && state.FindString(raw.string, what.c_str()) == nullptr) return Value();
            // A null String handle passes through as a String Value with a null handle.
            return Value::String(StringRef(state.host, raw.string));
        case TypeKind::Object:
            if (raw.object != nullptr && state.FindObject(raw.object, what.c_str()) == nullptr) return Value();
            return Value::Object(ObjectRef(state.host, raw.object));
        // None and Unsupported results both come back as an empty Value.
        case TypeKind::None:
        case TypeKind::Unsupported: break;
    }
    return Value();
}

// Copies every field whatever the kind. When the argument carries text instead of a handle, a
// fresh host String is built and its handle is passed; the StringRef in temporaries owns it, so
// temporaries must outlive the routine call.
RawValue RawArgument(const Arg& argument, std::vector<StringRef>& temporaries, Host& host) {
    RawValue raw;
    raw.kind = argument.Kind();
    raw.integer = argument.Integer();
    raw.boolean = argument.Boolean();
    raw.object = argument.Object();
    raw.string = argument.String();
    if (argument.HasText()) {
        temporaries.push_back(host.NewString(argument.Text()));
        // The raw value keeps the String's handle, not the StringRef, so a later push_back that
        // moves the vector leaves it valid.
        raw.string = temporaries.back().Handle();
    }
    return raw;
}

Value Invoke(Host::State& state, HostObject self, const ClassInfo& cls, const MethodEntry& method,
             const std::vector<Arg>& arguments) {
    // Kinds come from the declaration, not the arguments, so a nil argument of kind None is passed
    // as the declared String or object kind.
    std::vector<TypeKind> kinds;
    std::vector<RawValue> raw;
    std::vector<StringRef> temporaries;  // Strings built for the call, released after it
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        kinds.push_back(method.declaration.parameters[i].type.kind);
        raw.push_back(RawArgument(arguments[i], temporaries, state.host));
    }
    // The result kind also comes from the declaration; temporaries are released only when this
    // function returns, after the routine and TakeResult.
    const RawValue result = InvokeRoutine(method.routine, self, method.declaration.result.kind, kinds, raw);
    // The context names the class and the declaration text, for example "Box.Area() as Integer
    // result".
    return TakeResult(state, result, cls.name + "." + method.text + " result");
}

ObjectSlot& Target(Host::State& state, HostObject object) {
    // Both a nil and an unknown object throw; for an unknown pointer FindObject has already
    // recorded a violation.
    ObjectSlot* slot = state.FindObject(object, "call");
    if (slot == nullptr) throw std::logic_error("a call on a nil or dead object");
    return *slot;
}

const PropertyEntry& PropertyOf(const ObjectSlot& slot, std::string_view name) {
    const PropertyEntry* property = slot.cls->FindProperty(std::string(name));
    if (property == nullptr) throw std::logic_error(slot.cls->name + " has no property " + std::string(name));
    return *property;
}

}  // namespace

// Collects every method with this name whose parameters all fit, and requires exactly one. With
// Put(v as Integer) and Put(v as String), a nil argument fits only the String one; adding Put(v as
// Box) would make it fit two and throw.
Value ObjectRef::CallWith(std::string_view name, const std::vector<Arg>& args) const {
    Host::State& state = HostOf().Internal();
    ObjectSlot& slot = Target(state, object_);
    std::vector<const MethodEntry*> fitting;
    for (const MethodEntry& method : slot.cls->methods) {
        if (method.declaration.name == name && AllFit(state, method.declaration, args)) fitting.push_back(&method);
    }
    if (fitting.size() != 1) {
        std::ostringstream message;
        message << (fitting.empty() ? "no method of " : "several methods of ") << slot.cls->name << " fit "
                << name << DescribeArguments(args);
        // Lists every fitting declaration, whose text CallDeclaredWith accepts to pick one.
        for (const MethodEntry* method : fitting) message << "; " << method->text;
        throw std::logic_error(message.str());
    }
    return Invoke(state, object_, *slot.cls, *fitting.front(), args);
}

Value ObjectRef::CallDeclaredWith(std::string_view declaration, const std::vector<Arg>& args) const {
    Host::State& state = HostOf().Internal();
    ObjectSlot& slot = Target(state, object_);
    // The declaration must be spelled exactly as registered, blanks included, since
    // FindMethodByText compares whole strings.
    const MethodEntry* method = slot.cls->FindMethodByText(std::string(declaration));
    if (method == nullptr) throw std::logic_error(slot.cls->name + " has no method " + std::string(declaration));
    if (!AllFit(state, method->declaration, args)) {
        throw std::logic_error(std::string(declaration) + " does not take " + DescribeArguments(args));
    }
    return Invoke(state, object_, *slot.cls, *method, args);
}

Value ObjectRef::Get(std::string_view property) const {
    Host::State& state = HostOf().Internal();
    ObjectSlot& slot = Target(state, object_);
    const PropertyEntry& entry = PropertyOf(slot, property);
    RawValue parameter;
    parameter.kind = TypeKind::Integer;
    parameter.integer = entry.parameter;
    // The getter receives the property's integer parameter as its only argument and returns the
    // property's kind.
    const RawValue result = InvokeRoutine(entry.getter, object_, entry.type.kind, {TypeKind::Integer}, {parameter});
    return TakeResult(state, result, slot.cls->name + "." + entry.name + " getter result");
}

void ObjectRef::Set(std::string_view property, const Arg& value) const {
    Host::State& state = HostOf().Internal();
    ObjectSlot& slot = Target(state, object_);
    const PropertyEntry& entry = PropertyOf(slot, property);
    // A property with no setter routine is read-only.
    if (entry.setter == nullptr) throw std::logic_error(slot.cls->name + "." + entry.name + " is read-only");
    if (!Fits(state, entry.type, value)) {
        throw std::logic_error(slot.cls->name + "." + entry.name + " does not take " + value.Describe());
    }
    RawValue parameter;
    parameter.kind = TypeKind::Integer;
    parameter.integer = entry.parameter;
    std::vector<StringRef> temporaries;
    // A String built from text lives in temporaries until the setter has returned.
    const RawValue raw = RawArgument(value, temporaries, state.host);
    // The setter takes the integer parameter, then the value, and returns nothing.
    InvokeRoutine(entry.setter, object_, TypeKind::None, {TypeKind::Integer, entry.type.kind}, {parameter, raw});
}

}  // namespace standin
