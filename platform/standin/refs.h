// RAII handles for what the host hands to tests: each holds one reference
// and drops it when it goes, so a test cannot forget a release. Handles must
// not outlive the Host that made them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_abi.h"
#include "standin/declaration.h"

namespace standin {

class Host;
struct ClassInfo;
class Value;
class Arg;

// One reference to a host String; the null String is the empty String.
class StringRef {
public:
    StringRef() = default;
    StringRef(Host& host, HostString adopted) : host_(&host), string_(adopted) {}  // takes over one reference
    StringRef(const StringRef& other);
    StringRef(StringRef&& other) noexcept
        : host_(other.host_), string_(std::exchange(other.string_, nullptr)) {}
    StringRef& operator=(StringRef other) noexcept {
        std::swap(host_, other.host_);
        std::swap(string_, other.string_);
        return *this;
    }
    ~StringRef() { Reset(); }

    HostString Handle() const { return string_; }
    bool IsNull() const { return string_ == nullptr; }
    HostString Detach() { return std::exchange(string_, nullptr); }  // the caller now owns the reference
    void Reset();

    std::string Str() const;     // the text (checked: a bad length is a violation)
    // The text where it is, checked as Str() is; valid while the String lives
    // and nothing changes it.
    std::string_view View() const;
    // For the only holder of a String that it fills in place (see
    // Host::NewStringOfSize): the first byte of the text, null for the null
    // String; and the length, which must stay within the capacity
    // (std::out_of_range otherwise).
    char* Data() const;
    void SetLength(int32_t length) const;
    int32_t Length() const;      // 0 for the null String
    uint32_t Capacity() const;   // 0 for the null String
    uint32_t Encoding() const;   // kNoEncoding for the null String
    int32_t RefCount() const;    // 0 for the null String

private:
    Host* host_ = nullptr;
    HostString string_ = nullptr;
};

// One reference to a host object, or nil.
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(Host& host, HostObject adopted) : host_(&host), object_(adopted) {}  // takes over one reference
    ObjectRef(const ObjectRef& other);
    ObjectRef(ObjectRef&& other) noexcept
        : host_(other.host_), object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef other) noexcept {
        std::swap(host_, other.host_);
        std::swap(object_, other.object_);
        return *this;
    }
    ~ObjectRef() { Reset(); }

    HostObject Handle() const { return object_; }
    bool IsNil() const { return object_ == nullptr; }
    explicit operator bool() const { return object_ != nullptr; }
    HostObject Detach() { return std::exchange(object_, nullptr); }  // the caller now owns the reference
    void Reset();

    const ClassInfo& Class() const;
    const std::string& ClassName() const;
    int32_t RefCount() const;
    void* InstanceData() const;  // the object's address plus its class's data offset

    // Calls a method by name, choosing among overloads by the arguments'
    // runtime types; throws std::logic_error when none or several fit.
    template <typename... Args>
    Value Call(std::string_view name, Args&&... args) const;
    Value CallWith(std::string_view name, const std::vector<Arg>& args) const;

    // Calls the method of exactly that declaration.
    template <typename... Args>
    Value CallDeclared(std::string_view declaration, Args&&... args) const;
    Value CallDeclaredWith(std::string_view declaration, const std::vector<Arg>& args) const;

    // Property getter and setter.
    Value Get(std::string_view property) const;
    void Set(std::string_view property, const Arg& value) const;

private:
    Host& HostOf() const;
    Host* host_ = nullptr;
    HostObject object_ = nullptr;
};

// An object reference that the holder does not own, for host code that
// keeps only an object's handle: calls through it take and drop no
// reference, so the object may be destroyed while it is borrowed (a call on
// a destroyed object is then a host violation, as for any stale handle).
class BorrowedRef {
public:
    BorrowedRef(Host& host, HostObject object) : ref_(host, object) {}
    ~BorrowedRef() { ref_.Detach(); }
    BorrowedRef(const BorrowedRef&) = delete;
    BorrowedRef& operator=(const BorrowedRef&) = delete;
    const ObjectRef& operator*() const { return ref_; }
    const ObjectRef* operator->() const { return &ref_; }

private:
    ObjectRef ref_;
};

// A nil object argument with a static type, for calls where an untyped nil
// would fit several overloads: Nil("FolderItem").
struct Nil {
    std::string type;
};

// One argument of a call; borrows what it is given. Text given as
// std::string or const char* becomes a String that lives for the call.
class Arg {
public:
    Arg(int32_t value) : kind_(TypeKind::Integer), integer_(value) {}
    Arg(bool value) : kind_(TypeKind::Boolean), boolean_(value) {}
    Arg(HostString value) : kind_(TypeKind::String), string_(value) {}
    Arg(const StringRef& value) : kind_(TypeKind::String), string_(value.Handle()) {}
    Arg(const char* text)  // a null pointer is an untyped nil
        : kind_(text != nullptr ? TypeKind::String : TypeKind::None), text_(text != nullptr ? text : ""),
          hasText_(text != nullptr) {}
    Arg(std::string text) : kind_(TypeKind::String), text_(std::move(text)), hasText_(true) {}
    Arg(HostObject value) : kind_(TypeKind::Object), object_(value) {}
    Arg(const ObjectRef& value) : kind_(TypeKind::Object), object_(value.Handle()) {}
    Arg(std::nullptr_t) : kind_(TypeKind::None) {}  // untyped nil: fits a String or any object
    Arg(Nil typed) : kind_(TypeKind::Object), nilType_(std::move(typed.type)) {}

    TypeKind Kind() const { return kind_; }  // None for an untyped nil
    int32_t Integer() const { return integer_; }
    bool Boolean() const { return boolean_; }
    HostString String() const { return string_; }
    HostObject Object() const { return object_; }
    bool HasText() const { return hasText_; }
    const std::string& Text() const { return text_; }
    const std::string& NilType() const { return nilType_; }  // empty unless a typed nil
    std::string Describe() const;

private:
    TypeKind kind_;
    int32_t integer_ = 0;
    bool boolean_ = false;
    HostString string_ = nullptr;
    HostObject object_ = nullptr;
    std::string text_;       // text to build a String from, when hasText_
    bool hasText_ = false;
    std::string nilType_;
};

// What a call or a getter gave; a String or object result carries the one
// reference that passed to the caller.
class Value {
public:
    Value() = default;
    static Value Integer(int32_t value);
    static Value Boolean(bool value);
    static Value String(StringRef value);
    static Value Object(ObjectRef value);

    TypeKind Kind() const { return kind_; }
    // Each throws std::logic_error when the value is of another kind.
    int32_t AsInteger() const;
    bool AsBoolean() const;
    StringRef AsString() const;  // another reference to the same String
    ObjectRef AsObject() const;  // another reference to the same object
    bool IsNil() const;          // a null String or nil object

private:
    void Expect(TypeKind kind) const;
    TypeKind kind_ = TypeKind::None;
    int32_t integer_ = 0;
    bool boolean_ = false;
    StringRef string_;
    ObjectRef object_;
};

template <typename... Args>
Value ObjectRef::Call(std::string_view name, Args&&... args) const {
    return CallWith(name, std::vector<Arg>{Arg(std::forward<Args>(args))...});
}

template <typename... Args>
Value ObjectRef::CallDeclared(std::string_view declaration, Args&&... args) const {
    return CallDeclaredWith(declaration, std::vector<Arg>{Arg(std::forward<Args>(args))...});
}

}  // namespace standin
