// A small plug-in that the host's own tests load: the class "Probe" with
// routines of every argument and result kind the host passes, overloaded
// constructors, properties, and the interface "IProbe". It is written
// against the binary contract alone, so it tests the host and nothing else.
#include <cstdint>
#include <cstring>

#include "plugin_abi.h"

#if defined(_WIN32)
// The entry point must be exported so the host can find REALPluginMain by name: dllexport on
// Windows and default visibility elsewhere.
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using RegisterPluginVersionFn = void(int32_t);
using RegisterClassFn = void(ClassDefinition*);
using RegisterInterfaceFn = void(InterfaceDefinition*);
using BuildStringFn = HostString(const void*, int32_t);
using ObjectFn = void(HostObject);

// Holds the callbacks looked up once in REALPluginMain, which the routines use on every later
// call; each is null until the entry point runs.
struct ProbeHost {
    CallbackResolver resolver;
    BuildStringFn* buildString;
    ObjectFn* lockObject;
    ObjectFn* unlockObject;
};
ProbeHost probeHost{};

// Instance data of a Probe.
struct ProbeData {
    int32_t value;       // set by the constructors, WriteBlock and the Value property
    int32_t zeroed;      // 1 when the constructor routine found the data all zero
    int32_t closed;      // 1 after Close
    HostObject kept;     // held: the item or reader given to a constructor, or Item
};

// Declared ahead so Data can read the data offset that the host writes into this record at
// registration.
extern ClassDefinition probeClass;

// The instance data starts at the object's address plus the data offset the host wrote, 24 in the
// host's tests; before registration the offset is still 0.
ProbeData& Data(HostObject self) {
    return *reinterpret_cast<ProbeData*>(reinterpret_cast<unsigned char*>(self) + probeClass.dataOffset);
}

// Builds a host string from the C text's length, without its terminator.
HostString Text(const char* text) {
    return probeHost.buildString(text, static_cast<int32_t>(std::strlen(text)));
}

// The new object is locked before the old one is unlocked, so keeping the object already held
// never drops its count to zero in between; nil on either side relies on lock and unlock accepting
// null.
void Keep(HostObject self, HostObject object) {
    probeHost.lockObject(object);
    probeHost.unlockObject(Data(self).kept);
    Data(self).kept = object;
}

// The host runs this before any constructor; it checks every byte of ProbeData, padding included,
// and writes the flag only after the scan so the flag itself cannot affect the result.
void Initialize(HostObject self) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&Data(self));
    int32_t zeroed = 1;
    for (std::size_t i = 0; i < sizeof(ProbeData); ++i) {
        if (bytes[i] != 0) zeroed = 0;
    }
    Data(self).zeroed = zeroed;
}

// Releases the kept object, which is nil when the probe never kept one.
void Destroy(HostObject self) { probeHost.unlockObject(Data(self).kept); }

void ConstructWithValue(HostObject self, int32_t value) { Data(self).value = value; }
// Each constructor leaves its own number in `value`, so tests see which one ran.
void ConstructWithItem(HostObject self, HostObject item) {
    Keep(self, item);
    Data(self).value = 1;
}
// The block argument is taken but not kept; only the item is held.
void ConstructWithItemAndBlock(HostObject self, HostObject item, HostObject) {
    Keep(self, item);
    Data(self).value = 2;
}
void ConstructWithReader(HostObject self, HostObject reader) {
    Keep(self, reader);
    Data(self).value = 3;
}

// The weights make the result depend on argument order: (1, 2, 3) gives 123.
int32_t Add(HostObject, int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }

HostString Describe(HostObject, bool flag, HostString text, HostObject item) {
    // At most 2 + 40 + 5 characters plus a NUL are written, which fits in 64.
    char buffer[64] = {0};
    std::strcat(buffer, flag ? "T:" : "F:");
    // The text is read from text + 1 for its stored length, capped at 40 bytes; strncat also stops
    // at a NUL.
    if (text != nullptr) std::strncat(buffer, reinterpret_cast<const char*>(text->text + 1),
                                      static_cast<std::size_t>(text->length < 40 ? text->length : 40));
    std::strcat(buffer, item != nullptr ? ":item" : ":nil");
    return Text(buffer);
}

bool Negate(HostObject, bool flag) { return !flag; }

HostObject Kept(HostObject self) {
    // The returned object carries a reference of its own for the caller; with nothing kept, both
    // the lock and the result are nil.
    probeHost.lockObject(Data(self).kept);
    return Data(self).kept;
}

// Adds to whatever the constructor stored: 10 + 5 gives 15.
void WriteBlock(HostObject self, int32_t count) { Data(self).value += count; }
int32_t LastError(HostObject self) { return Data(self).value; }
void Close(HostObject self) { Data(self).closed = 1; }
bool Constructed(HostObject self) { return Data(self).zeroed == 1; }

// Property routines take the property record's parameter as an extra int32; only GetParameter uses
// it, returning 7 for Parameter.
int32_t GetValue(HostObject self, int32_t) { return Data(self).value; }
void SetValue(HostObject self, int32_t, int32_t value) { Data(self).value = value; }
int32_t GetParameter(HostObject, int32_t parameter) { return parameter; }
// Reuses Kept so the getter's result carries its own reference.
HostObject GetItem(HostObject self, int32_t) { return Kept(self); }
void SetItem(HostObject self, int32_t, HostObject item) { Keep(self, item); }
HostString GetName(HostObject, int32_t) { return Text("probe"); }

// Routines of different signatures share one Routine field; the host calls each according to its
// declaration.
template <typename F>
Routine AsRoutine(F* function) {
    return reinterpret_cast<Routine>(function);
}

// The host's tests expect the order of this table, with Describe at index 5 and 12 entries in all.
MethodDefinition probeMethods[] = {
    // routine                              setter   declaration                                                  flags
    {AsRoutine(ConstructWithValue),         nullptr, "Constructor(value as Integer)",                             kMethodFlags},
    {AsRoutine(ConstructWithItem),          nullptr, "Constructor(item as FolderItem)",                           kMethodFlags},
    {AsRoutine(ConstructWithItemAndBlock),  nullptr, "Constructor(item as FolderItem,block as MemoryBlock)",      kMethodFlags},
    {AsRoutine(ConstructWithReader),        nullptr, "Constructor(reader as IBinaryStreamReader)",                kMethodFlags},
    {AsRoutine(Add),                        nullptr, "Add(a as Integer,b as Integer,c as Integer) as Integer",    kMethodFlags},
    {AsRoutine(Describe),                   nullptr, "Describe(flag as Boolean,text as String,item as FolderItem) as String",
                                                                                                                  kMethodFlags},
    {AsRoutine(Negate),                     nullptr, "Negate(flag as Boolean) as Boolean",                        kMethodFlags},
    {AsRoutine(Kept),                       nullptr, "Kept() as FolderItem",                                      kMethodFlags},
    {AsRoutine(WriteBlock),                 nullptr, "WriteBlock(count as Integer)",                              kMethodFlags},
    {AsRoutine(LastError),                  nullptr, "LastError() as Integer",                                    kMethodFlags},
    {AsRoutine(Close),                      nullptr, "Close",                                                     kMethodFlags},
    {AsRoutine(Constructed),                nullptr, "Constructed() as Boolean",                                  kMethodFlags},
};

// A nullptr setter leaves a property read-only, which is why setting Parameter is refused.
PropertyDefinition probeProperties[] = {
    // -  name         type          flags           getter                    setter               parameter
    {0, "Value",     "Integer",    kPropertyFlags, AsRoutine(GetValue),      AsRoutine(SetValue), 0, {0, 0, 0}},
    {0, "Parameter", "Integer",    kPropertyFlags, AsRoutine(GetParameter),  nullptr,             7, {0, 0, 0}},
    {0, "Item",      "FolderItem", kPropertyFlags, AsRoutine(GetItem),       AsRoutine(SetItem),  0, {0, 0, 0}},
    {0, "Name",      "String",     kPropertyFlags, AsRoutine(GetName),       nullptr,             0, {0, 0, 0}},
};

// The record gives sizeof(ProbeData) as the instance size and a data offset of 0 for the host to
// fill; Initialize and Destroy run when an object is created and released; the counts 4 and 12
// match the two tables; the comma list names the interfaces.
ClassDefinition probeClass = {
    kRecordVersion, "Probe", nullptr, sizeof(ProbeData), 0, AsRoutine(Initialize), AsRoutine(Destroy),
    probeProperties, 4, probeMethods, 12, nullptr, 0, nullptr, 0,
    "IBlockWriter,IProbe", {0, 0, 0, 0}, 0, nullptr, 0, nullptr, 0,
};

// The interface's methods are declarations only, with no routines; the routines come from the
// class that implements the interface.
MethodDefinition probeInterfaceMethods[] = {
    {nullptr, nullptr, "Add(a as Integer,b as Integer,c as Integer) as Integer", kMethodFlags},
    {nullptr, nullptr, "Close", kMethodFlags},
};

InterfaceDefinition probeInterface = {kRecordVersion, "IProbe", probeInterfaceMethods, 2};

template <typename F>
F* Look(const char* name) {
    return reinterpret_cast<F*>(probeHost.resolver(name));
}

}  // namespace

extern "C" PROBE_EXPORT void REALPluginMain(CallbackResolver resolver) {
    probeHost.resolver = resolver;
    // These three callbacks are looked up before anything is registered, so routines that the host
    // calls later find them set.
    probeHost.buildString = Look<BuildStringFn>("REALBuildString");
    probeHost.lockObject = Look<ObjectFn>("REALLockObject");
    probeHost.unlockObject = Look<ObjectFn>("REALUnlockObject");
    // PROBE_DECLARED_VERSION is fixed when the probe is built, and the tests load builds with
    // different values; the interface is registered before the class, which is the order the tests
    // read back from Registrations().
    if (auto* declare = Look<RegisterPluginVersionFn>("RegisterPluginVersion")) declare(PROBE_DECLARED_VERSION);
    if (auto* registerInterface = Look<RegisterInterfaceFn>("PluginRegisterInterface")) registerInterface(&probeInterface);
    if (auto* registerClass = Look<RegisterClassFn>("PluginRegisterClass")) registerClass(&probeClass);
}
