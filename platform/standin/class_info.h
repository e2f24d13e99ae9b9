// What the host knows about a class or an interface: the parsed method and
// property declarations with their routines, where they came from, and the
// object layout it gives the class's instances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_abi.h"
#include "standin/declaration.h"

namespace standin {

enum class ClassKind {
    Builtin,    // FolderItem, MemoryBlock, BinaryStream
    Test,       // defined by a test, methods behind C++ callables
    Plugin,     // registered by a plug-in through a ClassDefinition
    Interface,  // registered by a plug-in through an InterfaceDefinition
};

struct MethodEntry {
    std::string text;                // the declaration as read
    Declaration declaration;         // parsed from `text`
    Routine routine = nullptr;       // called with the object, then the declared arguments
    Routine setter = nullptr;        // as read; this host never calls it
    std::optional<uint32_t> flags;   // as read from a long method record
};

struct PropertyEntry {
    std::string name;                        // as read from the record
    TypeName type;                           // from the record's type name
    Routine getter = nullptr;                // (object, parameter) -> value
    Routine setter = nullptr;                // (object, parameter, value); null: read-only
    int32_t parameter = 0;                   // passed to getter and setter
    uint32_t flags = 0;                      // as the host left it (0x2000 ORed in)
    const PropertyDefinition* record = nullptr;  // the plug-in's record
};

// Base of a test class's C++ callable; the trampoline that owns the slot
// knows the exact type behind it.
struct TestMethodBase {
    virtual ~TestMethodBase() = default;
    const void* signature = nullptr;  // tag of the exact C signature
};

struct ClassInfo {
    uint32_t id = 0;                            // index in the host's class table
    std::string name;                           // unique among the available classes and interfaces
    ClassKind kind = ClassKind::Builtin;        // where the class came from
    std::optional<std::size_t> library;         // registering library, for plug-in classes and interfaces
    const void* record = nullptr;               // ClassDefinition* or InterfaceDefinition*
    uint32_t dataSize = 0;                      // instance data bytes behind the header
    uint32_t dataOffset = 0;                    // where the instance data begins in an object
    uint32_t flags = 0;                         // class flags as read (plug-in classes)
    Routine constructor = nullptr;              // (object), run on each new object
    Routine destructor = nullptr;               // (object), run at the last release
    std::vector<MethodEntry> methods;           // in table order
    std::vector<PropertyEntry> properties;      // in table order
    std::vector<std::string> interfaces;        // names the class implements
    std::vector<std::unique_ptr<TestMethodBase>> testMethods;  // Test classes: one per method, by slot
    bool available = true;                      // false once its library was unloaded

    bool Implements(const std::string& interfaceName) const;
    const MethodEntry* FindMethodByText(const std::string& declaration) const;
    const PropertyEntry* FindProperty(const std::string& propertyName) const;

    const ClassDefinition* ClassRecord() const {
        return kind == ClassKind::Plugin ? static_cast<const ClassDefinition*>(record) : nullptr;
    }
    const InterfaceDefinition* InterfaceRecord() const {
        return kind == ClassKind::Interface ? static_cast<const InterfaceDefinition*>(record) : nullptr;
    }
};

}  // namespace standin
