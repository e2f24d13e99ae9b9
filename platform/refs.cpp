// The handles' reference keeping and the values of calls.
#include <stdexcept>

#include "host_state.h"

namespace standin {

// Each copy takes its own reference, so each StringRef releases exactly one.
StringRef::StringRef(const StringRef& other) : host_(other.host_), string_(other.string_) {
    if (string_ != nullptr) host_->Internal().RetainString(string_);
}

// The handle is cleared before release, so a second Reset, or the destructor after it, releases
// nothing.
void StringRef::Reset() {
    if (string_ != nullptr) host_->Internal().ReleaseString(std::exchange(string_, nullptr), "StringRef");
}

std::string StringRef::Str() const {
    return string_ != nullptr ? host_->Internal().StringText(string_, "StringRef") : std::string();
}

std::string_view StringRef::View() const {
    return string_ != nullptr ? host_->Internal().StringView(string_, "StringRef") : std::string_view();
}

// Text starts one byte into storage, after the length byte. Writing through it changes the String
// in place, up to its capacity.
char* StringRef::Data() const {
    if (string_ == nullptr) return nullptr;
    StringSlot* slot = host_->Internal().FindString(string_, "StringRef");
    return slot != nullptr ? reinterpret_cast<char*>(slot->storage.get() + 1) : nullptr;
}

// Checks length against capacity before it changes anything. A null or unknown String counts as
// capacity 0, so any length above 0 throws for it.
void StringRef::SetLength(int32_t length) const {
    StringSlot* slot = string_ != nullptr ? host_->Internal().FindString(string_, "StringRef") : nullptr;
    const uint32_t capacity = slot != nullptr ? slot->capacity : 0;
    if (length < 0 || static_cast<uint32_t>(length) > capacity) {
        throw std::out_of_range("String length outside its capacity");
    }
    if (slot == nullptr) return;
    slot->record->length = length;
    // The length byte holds at most 255. For example, a length of 300 in a capacity of 400 sets
    // the record to 300 and the byte to 255.
    slot->storage[0] = static_cast<unsigned char>(length > 255 ? 255 : length);
}

// These read the record straight through the handle, with no look-up in the host's table.
int32_t StringRef::Length() const { return string_ != nullptr ? string_->length : 0; }

uint32_t StringRef::Capacity() const { return string_ != nullptr ? string_->capacity : 0; }

uint32_t StringRef::Encoding() const { return string_ != nullptr ? string_->encoding : kNoEncoding; }

int32_t StringRef::RefCount() const { return string_ != nullptr ? string_->referenceCount : 0; }

ObjectRef::ObjectRef(const ObjectRef& other) : host_(other.host_), object_(other.object_) {
    if (object_ != nullptr) host_->Internal().Retain(object_, "ObjectRef");
}

void ObjectRef::Reset() {
    if (object_ != nullptr) host_->Internal().Release(std::exchange(object_, nullptr), "ObjectRef");
}

Host& ObjectRef::HostOf() const {
    if (host_ == nullptr || object_ == nullptr) throw std::logic_error("a call on a nil object");
    return *host_;
}

const ClassInfo& ObjectRef::Class() const {
    ObjectSlot* slot = HostOf().Internal().FindObject(object_, "ObjectRef");
    if (slot == nullptr) throw std::logic_error("not a live object");
    return *slot->cls;
}

const std::string& ObjectRef::ClassName() const { return Class().name; }

int32_t ObjectRef::RefCount() const {
    ObjectSlot* slot = HostOf().Internal().FindObject(object_, "ObjectRef");
    // An object the host does not know reads as zero references; FindObject has already logged the
    // violation.
    return slot != nullptr ? Host::State::Header(*slot).referenceCount : 0;
}

void* ObjectRef::InstanceData() const {
    // Plug-in classes have a dataOffset of 24, so instance data starts just past the ObjectHeader.
    return reinterpret_cast<unsigned char*>(object_) + Class().dataOffset;
}

std::string Arg::Describe() const {
    switch (kind_) {
        case TypeKind::None: return "nil";
        case TypeKind::Integer: return "Integer " + std::to_string(integer_);
        case TypeKind::Boolean: return boolean_ ? "Boolean true" : "Boolean false";
        case TypeKind::String: return hasText_ ? "String \"" + text_ + "\"" : "String";
        case TypeKind::Object: {
            if (!nilType_.empty()) return "nil " + nilType_;
            if (object_ == nullptr) return "nil object";
            // Arg holds no host, so the current host is used. Without one, an object is described
            // only as "object".
            Host* host = Host::Current();
            ObjectSlot* slot = host != nullptr ? host->Internal().FindObject(object_, "argument") : nullptr;
            return slot != nullptr ? slot->cls->name : "object";
        }
        case TypeKind::Unsupported: break;
    }
    return "?";
}

Value Value::Integer(int32_t value) {
    Value result;
    result.kind_ = TypeKind::Integer;
    result.integer_ = value;
    return result;
}

Value Value::Boolean(bool value) {
    Value result;
    result.kind_ = TypeKind::Boolean;
    result.boolean_ = value;
    return result;
}

Value Value::String(StringRef value) {
    Value result;
    result.kind_ = TypeKind::String;
    result.string_ = std::move(value);
    return result;
}

Value Value::Object(ObjectRef value) {
    Value result;
    result.kind_ = TypeKind::Object;
    result.object_ = std::move(value);
    return result;
}

void Value::Expect(TypeKind kind) const {
    if (kind_ != kind) {
        throw std::logic_error(std::string("the value is ") + KindName(kind_) + ", not " + KindName(kind));
    }
}

int32_t Value::AsInteger() const {
    Expect(TypeKind::Integer);
    return integer_;
}

bool Value::AsBoolean() const {
    Expect(TypeKind::Boolean);
    return boolean_;
}

StringRef Value::AsString() const {
    Expect(TypeKind::String);
    // Returns a copy, which takes its own reference through the StringRef copy constructor.
    return string_;
}

ObjectRef Value::AsObject() const {
    Expect(TypeKind::Object);
    return object_;
}

// Only a String or an Object can be nil. Integers, Booleans and None never are.
bool Value::IsNil() const {
    return (kind_ == TypeKind::String && string_.IsNull()) || (kind_ == TypeKind::Object && object_.IsNil());
}

}  // namespace standin
