// The Host's inner state and the object and String layouts it hands out.
// Private to the platform library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/host.h"
#include "standin/library_loader.h"

namespace standin {

inline constexpr uint32_t kObjectHeaderSize = 24;
inline constexpr uint32_t kLiveObjectTag = 0x4A424F48;  // checked at every use of an object
inline constexpr uint32_t kMaxCallArguments = 3;        // declared arguments after the object

// What precedes an object's instance data; 24 bytes on 32- and 64-bit builds
// alike, so the instance data always begins 8-aligned at offset 24.
struct ObjectHeader {
    uint32_t tag;             // kLiveObjectTag while the object lives
    int32_t referenceCount;   // references held
    uint32_t classId;         // index in the host's class table
    uint32_t serial;          // creation number, for reports
    uint64_t reserved;        // zero
};
static_assert(sizeof(ObjectHeader) == kObjectHeaderSize);

// Host-side data of built-in objects.
struct NativeState {
    virtual ~NativeState() = default;
};

struct FolderItemState : NativeState {
    std::optional<std::string> path;  // native path; none for an item without one
};

struct MemoryBlockState : NativeState {
    std::unique_ptr<unsigned char[]> owned;  // the bytes, unless the block is bare
    unsigned char* address = nullptr;        // first byte (owned.get() or the bare address)
    int32_t size = 0;                        // bytes; -1 reported for a bare block
    bool bare = false;
};

struct BinaryStreamState : NativeState {
    std::string bytes;                 // everything written, for memory and file streams alike
    std::optional<std::string> path;   // the file written to; none for a memory stream
    std::FILE* file = nullptr;         // open while a file stream is not closed
    int writes = 0;                    // calls of Write
    ~BinaryStreamState() override {
        if (file != nullptr) std::fclose(file);
    }
};

struct ObjectSlot {
    std::unique_ptr<unsigned char[]> storage;  // header, then the instance data
    ClassInfo* cls = nullptr;
    std::unique_ptr<NativeState> native;       // built-in objects only
    bool destroying = false;                   // its destructor routine is running
};

struct StringSlot {
    std::unique_ptr<StringRecord> record;
    std::unique_ptr<unsigned char[]> storage;  // length byte, capacity bytes of text, then a NUL
    uint32_t capacity = 0;
    uint32_t serial = 0;
    bool withoutText = false;                  // handed out with no text address, as the settings asked
};

struct Host::State {
    explicit State(Host& owner, Settings s) : host(owner), settings(std::move(s)) {}

    Host& host;
    Settings settings;

    std::vector<std::unique_ptr<ClassInfo>> classes;                  // by id; never shrinks
    std::map<std::string, ClassInfo*, std::less<>> classesByName;     // available classes and interfaces
    ClassInfo* folderItemClass = nullptr;
    ClassInfo* memoryBlockClass = nullptr;
    ClassInfo* binaryStreamClass = nullptr;

    std::unordered_map<HostObject, ObjectSlot> objects;   // live objects
    std::unordered_map<HostString, StringSlot> strings;   // live Strings
    uint32_t nextSerial = 1;

    std::vector<LibraryInfo> libraries;                   // by index, in load order
    std::vector<LoadedLibrary> handles;                   // same index
    std::vector<Registration> registrations;              // in arrival order
    std::optional<std::size_t> entering;                  // library whose REALPluginMain runs

    std::vector<std::string> asked;                       // resolver look-ups in order
    std::map<std::string, int, std::less<>> calls;        // callback calls by name
    std::vector<std::string> violations;

    void Violation(const std::string& what) { violations.push_back(what); }
    // Found without building a key, so that counting a call allocates nothing
    // once the name has been seen.
    void CountCall(const char* name) {
        const auto found = calls.find(std::string_view(name));
        if (found != calls.end()) {
            ++found->second;
        } else {
            calls.emplace(name, 1);
        }
    }

    // Classes
    ClassInfo& AddClass(const std::string& name, ClassKind kind);
    ClassInfo* ClassNamed(std::string_view name) const;

    // Objects
    HostObject CreateObject(ClassInfo& cls, std::unique_ptr<NativeState> native);
    ObjectSlot* FindObject(HostObject object, const char* context);  // violation when unknown
    static ObjectHeader& Header(const ObjectSlot& slot);
    void Retain(HostObject object, const char* context);
    void Release(HostObject object, const char* context);
    template <typename T>
    T* NativeOf(HostObject object, const ClassInfo* cls, const char* context);
    bool IsA(const ObjectSlot& slot, const std::string& typeName) const;

    // Strings
    HostString BuildString(const void* bytes, int32_t count);
    // Leaves a String without a text address, as a host in trouble might hand it out.
    void TakeTextAway(HostString string);
    StringSlot* FindString(HostString string, const char* context);
    void RetainString(HostString string);
    void ReleaseString(HostString string, const char* context);
    std::string_view StringView(HostString string, const char* context);  // checked; no copy
    std::string StringText(HostString string, const char* context);       // checked copy

    // Plug-in registrations (called from the callbacks)
    void DeclareVersion(int32_t version);
    void RegisterClass(ClassDefinition* definition);
    void RegisterInterface(InterfaceDefinition* definition);
    std::vector<MethodEntry> ReadMethods(const void* table, int32_t count, const std::string& owner);

    // Look-ups of routines by interface and by declaration
    Routine InterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName);
    Routine MethodByDeclaration(HostObject object, const char* declaration);

    // Built-in classes
    void DefineBuiltins();
};

template <typename T>
T* Host::State::NativeOf(HostObject object, const ClassInfo* cls, const char* context) {
    ObjectSlot* slot = FindObject(object, context);
    if (slot == nullptr) return nullptr;
    if (slot->cls != cls) {
        Violation(std::string(context) + ": object of class " + slot->cls->name + " where " + cls->name +
                  " was expected");
        return nullptr;
    }
    return static_cast<T*>(slot->native.get());
}

// The names of a comma-separated list, without empty ones.
std::vector<std::string> SplitNameList(const char* list);

// Calls a routine with the exact C function type that the result and
// argument kinds spell; at most kMaxCallArguments arguments after the object.
struct RawValue {
    TypeKind kind = TypeKind::None;
    int32_t integer = 0;
    bool boolean = false;
    HostString string = nullptr;
    HostObject object = nullptr;
};
RawValue InvokeRoutine(Routine routine, HostObject self, TypeKind result, const std::vector<TypeKind>& parameters,
                       const std::vector<RawValue>& arguments);

}  // namespace standin
