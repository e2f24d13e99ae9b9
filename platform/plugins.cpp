// Loading plug-ins, taking their registrations under the host's rules, and
// finding routines of objects by interface and by declaration.
#include <stdexcept>

#include "callbacks.h"
#include "host_state.h"
#include "standin/records.h"

namespace standin {
namespace {

// Plug-ins declare their version before they register anything; a class
// needs a declared version above this, an interface at least the next.
constexpr int32_t kHighestVersionWithoutClasses = 2;
// Together with kHighestVersionWithoutClasses, this means classes need a declared version of 3 or
// more, and interfaces need 4 or more.
constexpr int32_t kLowestVersionWithInterfaces = 4;

// The largest instance data a class may ask for, 1 MiB. RegisterClass refuses anything bigger.
constexpr uint32_t kLargestInstanceData = 1024 * 1024;

// Clears the library being entered however the entry ends.
class EntryScope {
public:
    // Marks the library as being entered for as long as the scope lives. The callbacks read
    // entering to tell which library a registration belongs to.
    EntryScope(std::optional<std::size_t>& entering, std::size_t library) : entering_(entering) {
        entering_ = library;
    }
    // Runs when REALPluginMain returns and also when it throws, so a later Load is not refused as
    // if called from inside an entry.
    ~EntryScope() { entering_.reset(); }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

private:
    std::optional<std::size_t>& entering_;
};

}  // namespace

// Splits on commas and drops empty names. For example, "A,,B," gives {"A", "B"}, and null gives an
// empty list.
std::vector<std::string> SplitNameList(const char* list) {
    std::vector<std::string> names;
    if (list == nullptr) return names;
    std::string current;
    // The loop has no end test of its own: the NUL is handled like a comma, so the last name is
    // pushed and then the loop breaks.
    for (const char* c = list;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!current.empty()) names.push_back(current);
            current.clear();
            if (*c == '\0') break;
        } else {
            current += *c;
        }
    }
    return names;
}

namespace {

// Gives an empty string for a pointer that fails IsPlausibleAddress, so names read from plug-in
// records can be tested with empty().
std::string TextOrEmpty(const char* text) { return IsPlausibleAddress(text) ? std::string(text) : std::string(); }

}  // namespace

// Opens the library, records it, and runs its REALPluginMain with the callback resolver. The index
// returned is the one its classes and registrations carry.
std::size_t Host::Load(const std::string& path) {
    State& state = *state_;
    // A nested Load would overwrite entering and misattribute the outer plug-in's registrations.
    if (state.entering) throw std::logic_error("a plug-in cannot be loaded from inside another's entry");
    std::string error;
    LoadedLibrary library = LoadedLibrary::Open(path, error);
    if (!library.IsOpen()) throw std::runtime_error("cannot load " + path + ": " + error);
    ExportedFunction entry = library.FindFunction("REALPluginMain");
    if (entry == nullptr) throw std::runtime_error(path + " has no REALPluginMain");

    // The library's index equals its position. Libraries and handles are pushed together, so the
    // two vectors stay in step.
    const std::size_t index = state.libraries.size();
    state.libraries.push_back(LibraryInfo{path, std::nullopt, true});
    state.handles.push_back(std::move(library));
    // The scope is set only after the push, so entering always names an existing entry in
    // libraries.
    EntryScope scope(state.entering, index);
    reinterpret_cast<void (*)(CallbackResolver)>(entry)(&ResolveCallback);
    return index;
}

// Refuses with a violation, without unloading, while any object of the library's classes is still
// alive. Otherwise it withdraws the library's classes from look-up by name and closes the handle.
void Host::Unload(std::size_t library) {
    State& state = *state_;
    if (library >= state.libraries.size() || !state.libraries[library].loaded) {
        throw std::logic_error("no such loaded library");
    }
    for (const auto& entry : state.objects) {
        if (entry.second.cls->library == library) {
            state.Violation("unloading " + state.libraries[library].path + " while a " + entry.second.cls->name +
                            " object is alive");
            // Stops at the first live object, so the library stays loaded and its classes stay
            // available.
            return;
        }
    }
    // The classes stay in the class table, because ids index it. They are only marked unavailable
    // and removed from classesByName, which frees their names for another library.
    for (const std::unique_ptr<ClassInfo>& cls : state.classes) {
        if (cls->library == library && cls->available) {
            cls->available = false;
            state.classesByName.erase(cls->name);
        }
    }
    // Closes only after the classes are withdrawn, so no name still points into unmapped code.
    state.handles[library].Close();
    state.libraries[library].loaded = false;
}

CallbackResolver Host::Resolver() { return &ResolveCallback; }

const std::vector<LibraryInfo>& Host::Libraries() const { return state_->libraries; }

const std::vector<Registration>& Host::Registrations() const { return state_->registrations; }

// Returns copies in arrival order, filtered by the library index stored at registration.
std::vector<Registration> Host::RegistrationsOf(std::size_t library) const {
    std::vector<Registration> found;
    for (const Registration& registration : state_->registrations) {
        if (registration.library == library) found.push_back(registration);
    }
    return found;
}

const std::vector<std::string>& Host::AskedNames() const { return state_->asked; }

// Counts exact matches in the resolver look-up log, which keeps repeats.
int Host::AskCount(std::string_view name) const {
    int count = 0;
    for (const std::string& asked : state_->asked) {
        if (asked == name) ++count;
    }
    return count;
}

// Gives 0 for a callback never called.
int Host::CallCount(std::string_view name) const {
    auto found = state_->calls.find(name);
    return found != state_->calls.end() ? found->second : 0;
}

// Stored on the library being entered; RegisterClass and RegisterInterface compare against it
// later. A second call replaces the first.
void Host::State::DeclareVersion(int32_t version) {
    if (!entering) {
        Violation("RegisterPluginVersion called outside a plug-in's entry");
        return;
    }
    libraries[*entering].declaredVersion = version;
}

// Turns a plug-in method table into parsed entries. Bad records are skipped with a violation, so
// one bad entry does not drop the rest.
std::vector<MethodEntry> Host::State::ReadMethods(const void* table, int32_t count, const std::string& owner) {
    std::vector<MethodEntry> methods;
    // A zero count is a valid empty table, even with no address.
    if (count == 0) return methods;
    if (count < 0 || !IsPlausibleAddress(table)) {
        Violation(owner + ": method table " + (count < 0 ? "with a negative count" : "without an address"));
        return methods;
    }
    // The record size comes from the host version in the settings, not from the plug-in.
    const std::vector<MethodRecord> records = ReadMethodRecords(table, count, MethodRecordSizeFor(settings.version));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MethodRecord& record = records[i];
        const std::string where = owner + " method " + std::to_string(i + 1);
        // An unreadable declaration pointer is the usual sign that records were read with the
        // wrong stride.
        if (!IsPlausibleAddress(record.declaration)) {
            Violation(where + " has no readable declaration (a table of the wrong record size?)");
            continue;
        }
        std::optional<Declaration> parsed = ParseDeclaration(record.declaration);
        if (!parsed) {
            Violation(where + " has a garbled declaration \"" + record.declaration + "\"");
            continue;
        }
        MethodEntry entry;
        entry.text = record.declaration;
        entry.declaration = std::move(*parsed);
        entry.routine = record.routine;
        entry.setter = record.setter;
        entry.flags = record.flags;
        methods.push_back(std::move(entry));
    }
    return methods;
}

// Every outcome is logged in registrations, accepted or refused. The checks run in a fixed order,
// and the first that fails gives the refusal.
void Host::State::RegisterClass(ClassDefinition* definition) {
    Registration registration{entering, RecordKind::Class, definition, std::string(), false, std::string()};
    // Every refusal is recorded, but only those flagged as violations go into the violations list.
    // A version below the limit is a plain refusal.
    auto refuse = [&](const std::string& why, bool isViolation) {
        registration.refusal = why;
        if (isViolation) Violation("PluginRegisterClass(" + registration.name + "): " + why);
        registrations.push_back(registration);
    };
    if (definition == nullptr) return refuse("no record", true);
    // Read before the entry check, so even a refusal outside an entry reports the name.
    registration.name = TextOrEmpty(definition->name);
    if (!entering) return refuse("called outside a plug-in's entry", true);
    const std::optional<int32_t> declared = libraries[*entering].declaredVersion;
    // A missing version counts as too low. For example, a plug-in that declared 2 has its class
    // refused, and one that declared 3 gets past this check.
    if (!declared || *declared <= kHighestVersionWithoutClasses) {
        return refuse("the plug-in declared no version above 2", false);
    }
    if (registration.name.empty()) return refuse("the record has no name", true);
    // Names are shared by classes and interfaces, since both live in classesByName.
    if (ClassNamed(registration.name) != nullptr) return refuse("the name is taken", true);
    if (definition->superName != nullptr) return refuse("this host takes no superclasses", true);
    if (definition->dataSize > kLargestInstanceData) return refuse("implausible dataSize", true);
    if (definition->propertyCount < 0 || (definition->propertyCount > 0 && !IsPlausibleAddress(definition->properties))) {
        return refuse("bad property table", true);
    }

    // Registered only after all checks pass, so a refused record leaves the class table unchanged.
    ClassInfo& cls = AddClass(registration.name, ClassKind::Plugin);
    cls.library = entering;
    cls.record = definition;
    // Written before any object of the class can exist.
    definition->dataOffset = kObjectHeaderSize;
    // The plug-in reads dataOffset from its own record to find its instance data, 24 bytes past
    // the object header.
    cls.dataOffset = kObjectHeaderSize;
    cls.dataSize = definition->dataSize;
    cls.flags = definition->flags;
    cls.constructor = definition->constructor;
    cls.destructor = definition->destructor;
    // A missing or implausible interface list gives an empty list.
    cls.interfaces = SplitNameList(IsPlausibleAddress(definition->interfaces) ? definition->interfaces : nullptr);

    auto readProperties = [&](PropertyDefinition* table, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            PropertyDefinition& property = table[i];
            // Marks every property record the host has read, including any that are skipped just
            // below.
            property.flags |= kPropertyFlagHostSet;
            PropertyEntry entry;
            entry.name = TextOrEmpty(property.name);
            entry.type = ClassifyType(TextOrEmpty(property.typeName));
            // ClassifyType of an empty type string gives an empty type name. That is how a missing
            // type shows up here.
            if (entry.name.empty() || entry.type.name.empty()) {
                Violation(cls.name + " property " + std::to_string(i + 1) + " has no readable name or type");
                continue;
            }
            entry.getter = property.getter;
            entry.setter = property.setter;
            entry.parameter = property.parameter;
            entry.flags = property.flags;
            // Points into the plug-in's own table, which must outlive the class.
            entry.record = &property;
            cls.properties.push_back(std::move(entry));
        }
    };
    readProperties(definition->properties, definition->propertyCount);
    cls.methods = ReadMethods(definition->methods, definition->methodCount, cls.name);
    // The extra tables exist only in records of kRecordVersion or later. Their entries follow the
    // main ones.
    if (definition->version >= kRecordVersion) {
        if (definition->extraPropertyCount > 0 && IsPlausibleAddress(definition->extraProperties)) {
            readProperties(definition->extraProperties, definition->extraPropertyCount);
        }
        std::vector<MethodEntry> extra = ReadMethods(definition->extraMethods, definition->extraMethodCount, cls.name);
        for (MethodEntry& method : extra) cls.methods.push_back(std::move(method));
    }
    registration.accepted = true;
    registrations.push_back(registration);
}

// Same order of checks and the same logging as RegisterClass. An interface has only a name and
// methods, and takes no instance data.
void Host::State::RegisterInterface(InterfaceDefinition* definition) {
    Registration registration{entering, RecordKind::Interface, definition, std::string(), false, std::string()};
    auto refuse = [&](const std::string& why, bool isViolation) {
        registration.refusal = why;
        if (isViolation) Violation("PluginRegisterInterface(" + registration.name + "): " + why);
        registrations.push_back(registration);
    };
    if (definition == nullptr) return refuse("no record", true);
    registration.name = TextOrEmpty(definition->name);
    if (!entering) return refuse("called outside a plug-in's entry", true);
    const std::optional<int32_t> declared = libraries[*entering].declaredVersion;
    // A declared version of 3 is refused here even though it allows classes.
    if (!declared || *declared < kLowestVersionWithInterfaces) {
        return refuse("the plug-in declared no version of 4 or more", false);
    }
    if (registration.name.empty()) return refuse("the record has no name", true);
    if (ClassNamed(registration.name) != nullptr) return refuse("the name is taken", true);

    ClassInfo& cls = AddClass(registration.name, ClassKind::Interface);
    cls.library = entering;
    cls.record = definition;
    cls.methods = ReadMethods(definition->methods, definition->methodCount, cls.name);
    registration.accepted = true;
    registrations.push_back(registration);
}

// Gives null when the object's class does not claim the interface, when the interface has no such
// method, or when the class has no method of that name and signature. A same-named method with a
// different signature is also reported as a violation.
Routine Host::State::InterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName) {
    if (object == nullptr) return nullptr;
    ObjectSlot* slot = FindObject(object, "GetInterfaceRoutine");
    if (slot == nullptr) return nullptr;
    if (!IsPlausibleAddress(interfaceName) || !IsPlausibleAddress(methodName)) {
        Violation("GetInterfaceRoutine: no interface or method name");
        return nullptr;
    }
    const ClassInfo* interfaceClass = ClassNamed(interfaceName);
    // A class name passed as the interface counts as no interface.
    if (interfaceClass == nullptr || interfaceClass->kind != ClassKind::Interface) return nullptr;
    const ClassInfo& cls = *slot->cls;
    if (!cls.Implements(interfaceName)) return nullptr;
    const MethodEntry* declared = nullptr;
    // No break: if names repeat, the last matching declaration is the one used.
    for (const MethodEntry& method : interfaceClass->methods) {
        if (method.declaration.name == methodName) declared = &method;
    }
    if (declared == nullptr) return nullptr;
    bool sameName = false;
    // Returns the first same-named method whose signature matches. It falls through only when none
    // match.
    for (const MethodEntry& method : cls.methods) {
        if (method.declaration.name != methodName) continue;
        if (SameSignature(method.declaration, declared->declaration)) return method.routine;
        sameName = true;
    }
    if (sameName) {
        Violation("GetInterfaceRoutine: " + cls.name + "'s " + methodName + " does not match " + interfaceName + "'s " +
                  declared->text);
    }
    return nullptr;
}

// The declaration text is looked up by FindMethodByText. Unlike InterfaceRoutine, no interface
// check takes part.
Routine Host::State::MethodByDeclaration(HostObject object, const char* declaration) {
    if (object == nullptr) return nullptr;
    ObjectSlot* slot = FindObject(object, "REALLoadObjectMethod");
    if (slot == nullptr) return nullptr;
    if (!IsPlausibleAddress(declaration)) {
        Violation("REALLoadObjectMethod: no declaration");
        return nullptr;
    }
    const MethodEntry* method = slot->cls->FindMethodByText(declaration);
    return method != nullptr ? method->routine : nullptr;
}

}  // namespace standin
