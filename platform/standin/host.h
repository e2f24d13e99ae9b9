// The stand-in host: a strict, test-friendly stand-in for the application
// framework that plug-in libraries are written for. It loads plug-ins,
// answers their callback look-ups, takes their registrations under the
// host's rules, creates objects of registered, built-in and test-defined
// classes, and calls methods and properties by declaration as a host
// program does. Anything a plug-in does wrong is recorded as a violation,
// and the accounting of live objects and Strings shows every leak.
//
// Only one Host may be alive at a time: the callbacks it hands out are plain
// C functions that find it through Host::Current().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_abi.h"
#include "standin/class_info.h"
#include "standin/declaration.h"
#include "standin/refs.h"
#include "standin/trampolines.h"

namespace standin {

// What REALBuildString hands a plug-in: the String asked for, or one that a
// host in trouble might give instead, to show what the plug-in does with a
// String it cannot use. The host's own Strings are always as asked.
enum class BuiltStrings {
    AsAsked,
    OneByteShort,  // a byte shorter than asked (the null String for one byte)
    WithoutText,   // the length asked for, but no text address
};

// How a Host presents itself to plug-ins.
struct Settings {
    double version = 2019.0;        // what REALGetRBVersion answers
    std::set<std::string> missing;  // callback names the resolver answers with null
    // A String built without bytes comes zero-filled, so that what a plug-in
    // leaves unwritten reads as zeros. A host program that reads no String
    // beyond its length may have the text left as the memory comes, which
    // spares a pass over every such String.
    bool zeroFillStrings = true;
    BuiltStrings builtStrings = BuiltStrings::AsAsked;

    Settings& Version(double value) { version = value; return *this; }
    Settings& Without(std::string callbackName) { missing.insert(std::move(callbackName)); return *this; }
    Settings& WithoutZeroFill() { zeroFillStrings = false; return *this; }
    Settings& Building(BuiltStrings kind) { builtStrings = kind; return *this; }
};

enum class RecordKind { Class, Interface };

// One registration call as the host received it, in arrival order.
struct Registration {
    std::optional<std::size_t> library;  // the library being entered; none outside an entry
    RecordKind kind;
    const void* record;                  // the ClassDefinition or InterfaceDefinition
    std::string name;                    // the record's name as read at registration
    bool accepted;
    std::string refusal;                 // why it was refused; empty when accepted

    const ClassDefinition* ClassRecord() const {
        return kind == RecordKind::Class ? static_cast<const ClassDefinition*>(record) : nullptr;
    }
    const InterfaceDefinition* InterfaceRecord() const {
        return kind == RecordKind::Interface ? static_cast<const InterfaceDefinition*>(record) : nullptr;
    }
};

struct LibraryInfo {
    std::string path;
    std::optional<int32_t> declaredVersion;  // from RegisterPluginVersion during the entry
    bool loaded = false;
};

// Adds methods to a class that a test defines.
class ClassBuilder {
public:
    explicit ClassBuilder(ClassInfo& info) : info_(info) {}

    // A method given by its declaration and a callable taking the declared
    // arguments (optionally preceded by Self). Callable types: int32_t, bool,
    // HostString, std::string, StringRef, HostObject, ObjectRef; results the
    // same or void. A String or object result passes one reference on.
    template <typename F>
    ClassBuilder& Method(const std::string& declaration, F callable) {
        Add(declaration, detail::MakeTestMethod(std::move(callable)));
        return *this;
    }

    const ClassInfo& Info() const { return info_; }

private:
    void Add(const std::string& declaration, detail::TestMethodShape shape);
    ClassInfo& info_;
};

class Host {
public:
    explicit Host(Settings settings = Settings());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The live Host, or null.
    static Host* Current();

    const Settings& GetSettings() const;
    std::size_t MethodRecordSize() const;  // the method record size this host reads

    // --- Plug-in libraries -------------------------------------------------
    // Loads the library and calls its REALPluginMain with this host's
    // resolver; returns the library's index. Throws std::runtime_error when
    // the library cannot be opened or has no entry.
    std::size_t Load(const std::string& path);
    // Forgets the library's classes and interfaces and really unloads it.
    // Refused (a violation) while objects of its classes are alive.
    void Unload(std::size_t library);
    const std::vector<LibraryInfo>& Libraries() const;
    const std::vector<Registration>& Registrations() const;
    std::vector<Registration> RegistrationsOf(std::size_t library) const;

    // The resolver handed to every plug-in entry; tests may call it as a
    // plug-in does (asked names are recorded the same way).
    static CallbackResolver Resolver();

    // Every name the resolver was asked for, in order.
    const std::vector<std::string>& AskedNames() const;
    int AskCount(std::string_view name) const;
    // How often the callback of that name was called.
    int CallCount(std::string_view name) const;

    // --- Classes ----------------------------------------------------------
    // A class or interface known by that name; null when none.
    const ClassInfo* FindClass(std::string_view name) const;
    // A class whose methods are C++ callables; `interfaces` lists the names it
    // implements, separated by commas.
    ClassBuilder DefineClass(const std::string& name, const std::string& interfaces = "");

    // --- Objects ----------------------------------------------------------
    // A new object of a plug-in or test class (instance data zeroed, the
    // class's constructor routine run). Throws std::logic_error for an
    // unknown class, an interface or a built-in class.
    ObjectRef New(std::string_view className);
    // New, then its "Constructor" chosen by the arguments.
    template <typename... Args>
    ObjectRef Construct(std::string_view className, Args&&... args) {
        ObjectRef object = New(className);
        object.Call("Constructor", std::forward<Args>(args)...);
        return object;
    }

    ObjectRef NewFolderItem(const std::string& nativePath);
    ObjectRef NewFolderItemWithoutPath();

    // A zero-filled block; null for a negative size.
    ObjectRef NewMemoryBlock(int32_t size);
    // A block over memory the host does not own; its size reads as -1.
    ObjectRef NewBareMemoryBlock(void* address);
    unsigned char* MemoryBlockAddress(const ObjectRef& block) const;
    int32_t MemoryBlockSize(const ObjectRef& block) const;
    std::string MemoryBlockBytes(const ObjectRef& block) const;  // all of an owned block
    void WriteMemoryBlock(const ObjectRef& block, std::size_t offset, std::string_view bytes);
    // Moves the bytes to new memory of the new size (zero-filled beyond the
    // old bytes) and frees the old memory, as any holder of a block may.
    void ResizeMemoryBlock(const ObjectRef& block, int32_t newSize);

    // A BinaryStream that keeps what is written in memory, or writes it to a
    // file (created or emptied). It has "Write(data as String)" and "Close".
    ObjectRef NewBinaryStream();
    ObjectRef NewFileBinaryStream(const std::string& path);
    std::string BinaryStreamBytes(const ObjectRef& stream) const;
    int BinaryStreamWriteCount(const ObjectRef& stream) const;

    // --- Strings ----------------------------------------------------------
    // A String with the text and no encoding; the null String for "".
    StringRef NewString(std::string_view text);
    // A real String of length 0, which the null reference is not.
    StringRef NewEmptyString();
    // A String of `size` bytes (zeros unless the settings leave them as they
    // come) for its holder to fill in place, through Data() and SetLength();
    // the null String for a size of 0 or less.
    StringRef NewStringOfSize(int32_t size);
    // A String of that length with no text address, as a host in trouble
    // might hand one out; only its holder's release may touch it.
    StringRef NewStringWithoutText(int32_t length);

    // --- Accounting -------------------------------------------------------
    std::size_t LiveObjects() const;  // every object, MemoryBlocks and FolderItems included
    std::size_t LiveObjectsOf(std::string_view className) const;
    std::size_t LiveMemoryBlocks() const;
    std::size_t LiveStrings() const;
    // What is wrong now: every violation recorded so far and everything alive.
    std::vector<std::string> Audit() const;
    const std::vector<std::string>& Violations() const;
    void ClearViolations();
    void RecordViolation(const std::string& what);

    // Receives the Audit of a Host that ends with issues. The default prints
    // them and aborts; the test-support library turns them into failures.
    using IssueHandler = std::function<void(const std::vector<std::string>& issues)>;
    static void SetIssueHandler(IssueHandler handler);

    // --- Used by the host's own callbacks, handles and trampolines ---------
    struct State;
    State& Internal() { return *state_; }
    const State& Internal() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace standin
