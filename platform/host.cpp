// The Host's life, its class table, objects, Strings and accounting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include "host_state.h"
#include "standin/records.h"

namespace standin {
namespace {

// Set by the constructor and cleared by the destructor; the detail functions reach the host only
// through it.
Host* currentHost = nullptr;  // the one live Host

// Larger Strings than this are refused: no test needs them, and a count
// that large is a plug-in's arithmetic gone wrong.
constexpr int32_t kLargestString = 256 * 1024 * 1024;

// Prints every issue to stderr, then aborts the process.
void DefaultIssueHandler(const std::vector<std::string>& issues) {
    std::fprintf(stderr, "stand-in host ended with %zu issue(s):\n", issues.size());
    for (const std::string& issue : issues) std::fprintf(stderr, "  %s\n", issue.c_str());
    std::abort();
}

Host::IssueHandler& IssueHandlerSlot() {
    // A static local outlives any Host, so a handler set before a Host is destroyed is the one its
    // destructor uses.
    static Host::IssueHandler handler = DefaultIssueHandler;
    return handler;
}

std::string Quote(const std::string& text) {
    constexpr std::size_t kShown = 40;
    std::string shown;
    // Shows at most 40 bytes, turns each non-printable byte into '.', and adds "..." when the text
    // was longer.
    for (char c : text.substr(0, kShown)) {
        shown += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

}  // namespace

// --- ClassInfo -------------------------------------------------------------

bool ClassInfo::Implements(const std::string& interfaceName) const {
    // Only names listed directly on the class count, compared exactly.
    for (const std::string& listed : interfaces) {
        if (listed == interfaceName) return true;
    }
    return false;
}

const MethodEntry* ClassInfo::FindMethodByText(const std::string& declaration) const {
    for (const MethodEntry& method : methods) {
        if (method.text == declaration) return &method;
    }
    return nullptr;
}

const PropertyEntry* ClassInfo::FindProperty(const std::string& propertyName) const {
    for (const PropertyEntry& property : properties) {
        if (property.name == propertyName) return &property;
    }
    return nullptr;
}

// --- Host ------------------------------------------------------------------

Host::Host(Settings settings) {
    // A second Host throws before any state is built, leaving the first one current.
    if (currentHost != nullptr) throw std::logic_error("only one stand-in Host may be alive at a time");
    state_ = std::make_unique<State>(*this, std::move(settings));
    // Builtin classes exist before the Host becomes current.
    state_->DefineBuiltins();
    currentHost = this;
}

Host::~Host() {
    // The audit runs before anything is freed, so leaked objects and Strings still show up in it.
    const std::vector<std::string> issues = Audit();
    if (!issues.empty()) IssueHandlerSlot()(issues);
    // What was left alive is freed without running any routine of a plug-in.
    state_->objects.clear();
    state_->strings.clear();
    // Libraries close in reverse order of their place in handles, only after the objects and
    // Strings are gone.
    for (auto library = state_->handles.rbegin(); library != state_->handles.rend(); ++library) library->Close();
    // Clearing the pointer lets a new Host be made.
    currentHost = nullptr;
}

Host* Host::Current() { return currentHost; }

void Host::SetIssueHandler(IssueHandler handler) {
    // An empty handler restores the default instead of leaving none.
    IssueHandlerSlot() = handler ? std::move(handler) : IssueHandler(DefaultIssueHandler);
}

const Settings& Host::GetSettings() const { return state_->settings; }

std::size_t Host::MethodRecordSize() const { return MethodRecordSizeFor(state_->settings.version); }

const ClassInfo* Host::FindClass(std::string_view name) const { return state_->ClassNamed(name); }

ClassBuilder Host::DefineClass(const std::string& name, const std::string& interfaces) {
    // Names are unique across all classes, builtins included.
    if (state_->ClassNamed(name) != nullptr) throw std::logic_error("class " + name + " already exists");
    ClassInfo& info = state_->AddClass(name, ClassKind::Test);
    info.interfaces = SplitNameList(interfaces.c_str());
    return ClassBuilder(info);
}

ObjectRef Host::New(std::string_view className) {
    ClassInfo* cls = state_->ClassNamed(className);
    if (cls == nullptr) throw std::logic_error("no class named " + std::string(className));
    // Interfaces cannot be made, and builtin classes come only from the Host's own factories.
    if (cls->kind == ClassKind::Interface) throw std::logic_error(cls->name + " is an interface");
    if (cls->kind == ClassKind::Builtin) throw std::logic_error("use the Host's own factory for " + cls->name);
    // The new object starts with one reference, which the returned ObjectRef holds.
    return ObjectRef(*this, state_->CreateObject(*cls, nullptr));
}

StringRef Host::NewString(std::string_view text) {
    // The limit is checked before narrowing to int32_t, so a huge size cannot wrap.
    if (text.size() > static_cast<std::size_t>(kLargestString)) throw std::length_error("String too long");
    return StringRef(*this, state_->BuildString(text.data(), static_cast<int32_t>(text.size())));
}

StringRef Host::NewEmptyString() {
    // Built with room for one byte, then given length 0: a real String that is empty.
    HostString string = state_->BuildString(nullptr, 1);
    string->length = 0;
    return StringRef(*this, string);
}

StringRef Host::NewStringOfSize(int32_t size) {
    if (size > kLargestString) throw std::length_error("String too long");
    // A size of zero or less gives a null handle, since BuildString refuses it.
    return StringRef(*this, state_->BuildString(nullptr, size));
}

StringRef Host::NewStringWithoutText(int32_t length) {
    HostString string = state_->BuildString(nullptr, length);
    // The String keeps its length and capacity but has a null text pointer, which ReleaseString
    // then expects.
    if (string != nullptr) state_->TakeTextAway(string);
    return StringRef(*this, string);
}

std::size_t Host::LiveObjects() const { return state_->objects.size(); }

std::size_t Host::LiveObjectsOf(std::string_view className) const {
    std::size_t count = 0;
    for (const auto& entry : state_->objects) {
        if (entry.second.cls->name == className) ++count;
    }
    return count;
}

std::size_t Host::LiveMemoryBlocks() const { return LiveObjectsOf("MemoryBlock"); }

std::size_t Host::LiveStrings() const { return state_->strings.size(); }

std::vector<std::string> Host::Audit() const {
    std::vector<std::string> issues;
    for (const std::string& violation : state_->violations) issues.push_back("violation: " + violation);
    for (const auto& entry : state_->objects) {
        const ObjectHeader& header = State::Header(entry.second);
        issues.push_back("alive: " + entry.second.cls->name + " object #" + std::to_string(header.serial) +
                         " with " + std::to_string(header.referenceCount) + " reference(s)");
    }
    for (const auto& entry : state_->strings) {
        const StringRecord& record = *entry.second.record;
        std::string text;
        // Text is shown only when the length lies within the capacity, so a corrupted length is
        // never read past the storage.
        if (record.length >= 0 && static_cast<uint32_t>(record.length) <= entry.second.capacity) {
            // The text starts one byte in, after the length byte.
            text.assign(reinterpret_cast<const char*>(entry.second.storage.get() + 1),
                        static_cast<std::size_t>(record.length));
        }
        issues.push_back("alive: String #" + std::to_string(entry.second.serial) + " " + Quote(text) + " with " +
                         std::to_string(record.referenceCount) + " reference(s)");
    }
    return issues;
}

const std::vector<std::string>& Host::Violations() const { return state_->violations; }

void Host::ClearViolations() { state_->violations.clear(); }

void Host::RecordViolation(const std::string& what) { state_->Violation(what); }

// --- Classes ---------------------------------------------------------------

ClassInfo& Host::State::AddClass(const std::string& name, ClassKind kind) {
    auto info = std::make_unique<ClassInfo>();
    // The id is the class's index in classes, stored in each object's header.
    info->id = static_cast<uint32_t>(classes.size());
    info->name = name;
    info->kind = kind;
    // An object's data starts right after its header.
    info->dataOffset = kObjectHeaderSize;
    ClassInfo& added = *info;
    classes.push_back(std::move(info));
    // classes holds unique_ptrs, so this pointer stays valid when the vector grows.
    classesByName[name] = &added;
    return added;
}

ClassInfo* Host::State::ClassNamed(std::string_view name) const {
    auto found = classesByName.find(name);
    return found != classesByName.end() ? found->second : nullptr;
}

void ClassBuilder::Add(const std::string& declaration, detail::TestMethodShape shape) {
    std::optional<Declaration> parsed = ParseDeclaration(declaration);
    if (!parsed) throw std::logic_error("not a declaration: " + declaration);
    // Only kinds are compared, so the class name of an object parameter is never checked against
    // the callable.
    bool matches = parsed->result.kind == shape.result && parsed->parameters.size() == shape.parameters.size();
    for (std::size_t i = 0; matches && i < shape.parameters.size(); ++i) {
        matches = parsed->parameters[i].type.kind == shape.parameters[i];
    }
    if (!matches) throw std::logic_error("the callable's types do not match " + declaration);
    if (parsed->parameters.size() > kMaxCallArguments) throw std::logic_error("too many arguments: " + declaration);
    // methods and testMethods grow together here, so one index names both the declaration and its
    // callable, as FindTestMethod expects.
    const std::size_t slot = info_.testMethods.size();
    if (slot >= detail::kMaxTestMethods) throw std::logic_error("too many methods in class " + info_.name);
    MethodEntry entry;
    entry.text = declaration;
    entry.declaration = std::move(*parsed);
    // The routine is a trampoline bound to this slot index.
    entry.routine = shape.routineAt(slot);
    info_.methods.push_back(std::move(entry));
    info_.testMethods.push_back(std::move(shape.method));
}

// --- Objects ---------------------------------------------------------------

HostObject Host::State::CreateObject(ClassInfo& cls, std::unique_ptr<NativeState> native) {
    ObjectSlot slot;
    const std::size_t size = std::size_t{cls.dataOffset} + cls.dataSize;
    // The trailing () zero-fills the whole object, data included.
    slot.storage.reset(new unsigned char[size]());
    // The header starts the object with one reference, the class id and a fresh serial.
    new (slot.storage.get()) ObjectHeader{kLiveObjectTag, 1, cls.id, nextSerial++, 0};
    slot.cls = &cls;
    slot.native = std::move(native);
    // The handle is the storage address itself, which also keys the map.
    auto* object = reinterpret_cast<HostObject>(slot.storage.get());
    // The slot is in the map before the constructor runs, so the constructor may already use the
    // object.
    objects.emplace(object, std::move(slot));
    if (cls.constructor != nullptr) reinterpret_cast<void (*)(HostObject)>(cls.constructor)(object);
    return object;
}

ObjectHeader& Host::State::Header(const ObjectSlot& slot) {
    return *std::launder(reinterpret_cast<ObjectHeader*>(slot.storage.get()));
}

ObjectSlot* Host::State::FindObject(HostObject object, const char* context) {
    if (object == nullptr) return nullptr;
    auto found = objects.find(object);
    if (found == objects.end()) {
        Violation(std::string(context) + ": not a live object");
        return nullptr;
    }
    // An overwritten tag is recorded, yet the slot is still returned.
    if (Header(found->second).tag != kLiveObjectTag) {
        Violation(std::string(context) + ": the header of a " + found->second.cls->name + " object was overwritten");
    }
    return &found->second;
}

bool Host::State::IsA(const ObjectSlot& slot, const std::string& typeName) const {
    return slot.cls->name == typeName || slot.cls->Implements(typeName);
}

void Host::State::Retain(HostObject object, const char* context) {
    ObjectSlot* slot = FindObject(object, context);
    if (slot == nullptr) return;
    // While the destructor runs, locking or releasing that same object is refused as a violation.
    if (slot->destroying) {
        Violation(std::string(context) + ": a " + slot->cls->name + " object is locked while it is destroyed");
        return;
    }
    ++Header(*slot).referenceCount;
}

void Host::State::Release(HostObject object, const char* context) {
    ObjectSlot* slot = FindObject(object, context);
    if (slot == nullptr) return;
    if (slot->destroying) {
        Violation(std::string(context) + ": a " + slot->cls->name + " object is released while it is destroyed");
        return;
    }
    ObjectHeader& header = Header(*slot);
    // A count already at zero means the plug-in released more than it held.
    if (header.referenceCount <= 0) {
        Violation(std::string(context) + ": a " + slot->cls->name + " object is released more often than held");
        return;
    }
    if (--header.referenceCount > 0) return;
    // Marked before the destructor runs, so a release of this object from inside it is caught.
    slot->destroying = true;
    // Elements of the map stay in place while others come and go, so the
    // slot outlives whatever the destructor routine releases in turn.
    if (slot->cls->destructor != nullptr) reinterpret_cast<void (*)(HostObject)>(slot->cls->destructor)(object);
    // The tag is cleared before the storage is freed by erase.
    header.tag = 0;
    objects.erase(object);
}

// --- Strings ---------------------------------------------------------------

HostString Host::State::BuildString(const void* bytes, int32_t count) {
    // Zero or negative counts give a null handle, which is why NewEmptyString builds one byte.
    if (count <= 0 || count > kLargestString) return nullptr;
    StringSlot slot;
    slot.capacity = static_cast<uint32_t>(count);
    // The length byte, the text, and one NUL after the text's capacity; the
    // text is written once, with the bytes or with zeros.
    slot.storage.reset(new unsigned char[slot.capacity + 2]);
    // The length byte caps at 255: a count of 300 stores 255, while the record's length stays 300.
    slot.storage[0] = static_cast<unsigned char>(count > 255 ? 255 : count);
    if (bytes != nullptr) {
        std::memcpy(slot.storage.get() + 1, bytes, slot.capacity);
    } else if (settings.zeroFillStrings) {
        std::memset(slot.storage.get() + 1, 0, slot.capacity);
    }
    slot.storage[slot.capacity + 1] = 0;
    // The record's text points at the length byte, the address ReleaseString later checks.
    slot.record = std::make_unique<StringRecord>(StringRecord{1, slot.storage.get(), slot.capacity, count, kNoEncoding});
    slot.serial = nextSerial++;
    HostString string = slot.record.get();
    strings.emplace(string, std::move(slot));
    return string;
}

void Host::State::TakeTextAway(HostString string) {
    string->text = nullptr;
    // withoutText makes ReleaseString expect a null text pointer.
    strings.at(string).withoutText = true;
}

StringSlot* Host::State::FindString(HostString string, const char* context) {
    if (string == nullptr) return nullptr;
    auto found = strings.find(string);
    if (found == strings.end()) {
        Violation(std::string(context) + ": not a live String");
        return nullptr;
    }
    return &found->second;
}

void Host::State::RetainString(HostString string) {
    if (StringSlot* slot = FindString(string, "String reference"); slot != nullptr) ++slot->record->referenceCount;
}

void Host::State::ReleaseString(HostString string, const char* context) {
    StringSlot* slot = FindString(string, context);
    if (slot == nullptr) return;
    StringRecord& record = *slot->record;
    // A count already at zero means it was changed outside the host's own calls.
    if (record.referenceCount <= 0) {
        Violation(std::string(context) + ": String #" + std::to_string(slot->serial) +
                  " released more often than held (its count was changed behind the host)");
        return;
    }
    if (--record.referenceCount > 0) return;
    // These checks run only on the last release; a failing check is recorded, but the String is
    // still erased.
    if (record.length < 0 || static_cast<uint32_t>(record.length) > slot->capacity) {
        Violation(std::string(context) + ": String #" + std::to_string(slot->serial) + " ended with length " +
                  std::to_string(record.length) + " for a capacity of " + std::to_string(slot->capacity));
    }
    const unsigned char* const handedText = slot->withoutText ? nullptr : slot->storage.get();
    if (record.text != handedText || record.capacity != slot->capacity) {
        Violation(std::string(context) + ": String #" + std::to_string(slot->serial) +
                  " had its text address or capacity changed");
    }
    strings.erase(string);
}

std::string_view Host::State::StringView(HostString string, const char* context) {
    StringSlot* slot = FindString(string, context);
    if (slot == nullptr) return std::string_view();
    int32_t length = slot->record->length;
    if (length < 0 || static_cast<uint32_t>(length) > slot->capacity) {
        Violation(std::string(context) + ": String #" + std::to_string(slot->serial) + " has length " +
                  std::to_string(length) + " for a capacity of " + std::to_string(slot->capacity));
        // A bad length is clamped: negative becomes 0, and 500 for a capacity of 300 becomes 300.
        length = length < 0 ? 0 : static_cast<int32_t>(slot->capacity);
    }
    return std::string_view(reinterpret_cast<const char*>(slot->storage.get() + 1), static_cast<std::size_t>(length));
}

std::string Host::State::StringText(HostString string, const char* context) {
    return std::string(StringView(string, context));
}

// --- Support for the trampolines -------------------------------------------

namespace detail {

// Checks in turn that a host exists, the object is live, its class is a test class with that slot,
// and the routine was called with the registered signature.
TestMethodBase* FindTestMethod(HostObject self, std::size_t slotIndex, const void* signature) {
    Host* host = Host::Current();
    if (host == nullptr) return nullptr;
    Host::State& state = host->Internal();
    ObjectSlot* slot = state.FindObject(self, "test method");
    if (slot == nullptr) {
        // FindObject already recorded an unknown non-nil pointer, so only a nil object is reported
        // here.
        if (self == nullptr) state.Violation("a test method was called with a nil object");
        return nullptr;
    }
    const ClassInfo& cls = *slot->cls;
    if (cls.kind != ClassKind::Test || slotIndex >= cls.testMethods.size()) {
        state.Violation("a test method routine was called with a " + cls.name + " object, which has no such method");
        return nullptr;
    }
    TestMethodBase* method = cls.testMethods[slotIndex].get();
    // Signatures compare by pointer, catching a routine called as another function type.
    if (method->signature != signature) {
        state.Violation("the routine of " + cls.methods[slotIndex].text + " of " + cls.name +
                        " was called as a different function type");
        return nullptr;
    }
    return method;
}

void ReportViolation(const std::string& what) {
    if (Host* host = Host::Current(); host != nullptr) host->RecordViolation(what);
}

HostString BuildHostString(const std::string& text) {
    Host* host = Host::Current();
    // No host or text over the limit gives null; empty text does too, since BuildString refuses a
    // count of zero.
    if (host == nullptr || text.size() > static_cast<std::size_t>(kLargestString)) return nullptr;
    return host->Internal().BuildString(text.data(), static_cast<int32_t>(text.size()));
}

std::string HostStringText(HostString string) {
    Host* host = Host::Current();
    return host != nullptr ? host->Internal().StringText(string, "test method argument") : std::string();
}

ObjectRef BorrowObject(HostObject object) {
    Host* host = Host::Current();
    if (host == nullptr || object == nullptr) return ObjectRef();
    // Retain adds a reference, so the returned ObjectRef holds one of its own.
    host->Internal().Retain(object, "test method argument");
    return ObjectRef(*host, object);
}

StringRef BorrowString(HostString string) {
    Host* host = Host::Current();
    if (host == nullptr || string == nullptr) return StringRef();
    // The String gets its own extra reference for the returned StringRef to hold.
    host->Internal().RetainString(string);
    return StringRef(*host, string);
}

}  // namespace detail
}  // namespace standin
