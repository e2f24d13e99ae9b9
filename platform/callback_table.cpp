// The host routines that plug-ins reach through the resolver, each with the
// exact C signature that plug-ins call it with. Every one finds the live
// Host, counts the call, checks what it is given, and never lets an
// exception unwind into the plug-in that called it.
#include <exception>
#include <string>

#include "callbacks.h"
#include "host_state.h"

namespace standin {
namespace {

// Runs the body against the live Host's state; without a Host, or when the
// body throws, the routine gives its neutral result.
template <typename R, typename Body>
R Guarded(const char* name, R neutral, Body body) {
    // Without a live Host the routine does nothing and gives its neutral result.
    Host* host = Host::Current();
    if (host == nullptr) return neutral;
    Host::State& state = host->Internal();
    try {
        // The call is counted inside the try, so a failed count is also reported.
        state.CountCall(name);
        return body(state);
    } catch (const std::exception& error) {
        // Only std::exception is caught. The failure becomes a recorded violation, and the plug-in
        // still gets the neutral result.
        state.Violation(std::string(name) + " failed inside the host: " + error.what());
    }
    return neutral;
}

template <typename Body>
void GuardedVoid(const char* name, Body body) {
    // Void routines reuse Guarded, with 0 as a neutral value that is thrown away.
    Guarded(name, 0, [&](Host::State& state) {
        body(state);
        return 0;
    });
}

void RegisterPluginVersion(int32_t version) {
    GuardedVoid("RegisterPluginVersion", [&](Host::State& state) { state.DeclareVersion(version); });
}

double GetRBVersion() {
    // The host version comes from the settings and is 0.0 when there is no Host.
    return Guarded("REALGetRBVersion", 0.0, [](Host::State& state) { return state.settings.version; });
}

void PluginRegisterClass(ClassDefinition* definition) {
    GuardedVoid("PluginRegisterClass", [&](Host::State& state) { state.RegisterClass(definition); });
}

void PluginRegisterInterface(InterfaceDefinition* definition) {
    GuardedVoid("PluginRegisterInterface", [&](Host::State& state) { state.RegisterInterface(definition); });
}

Routine GetInterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName) {
    return Guarded("GetInterfaceRoutine", Routine{nullptr}, [&](Host::State& state) {
        return state.InterfaceRoutine(object, interfaceName, methodName);
    });
}

Routine LoadObjectMethod(HostObject object, const char* declaration) {
    return Guarded("REALLoadObjectMethod", Routine{nullptr},
                   [&](Host::State& state) { return state.MethodByDeclaration(object, declaration); });
}

HostString PathFromFolderItem(HostObject folderItem) {
    return Guarded("REALpathFromFolderItem", HostString{nullptr}, [&](Host::State& state) -> HostString {
        // Nil is recorded as a violation, unlike a FolderItem without a path, which quietly gives
        // nil.
        if (folderItem == nullptr) {
            state.Violation("REALpathFromFolderItem: given nil");
            return nullptr;
        }
        auto* item = state.NativeOf<FolderItemState>(folderItem, state.folderItemClass, "REALpathFromFolderItem");
        // An item with no path, as NewFolderItemWithoutPath makes, gives nil with no violation.
        if (item == nullptr || !item->path) return nullptr;
        return state.BuildString(item->path->data(), static_cast<int32_t>(item->path->size()));
    });
}

HostString BuildString(const void* bytes, int32_t count) {
    return Guarded("REALBuildString", HostString{nullptr}, [&](Host::State& state) {
        const BuiltStrings built = state.settings.builtStrings;
        // The OneByteShort setting builds one byte fewer: count 5 becomes 4. Counts of 0 or less
        // are passed through unchanged.
        const bool shorter = built == BuiltStrings::OneByteShort && count > 0;
        HostString string = state.BuildString(bytes, shorter ? count - 1 : count);
        // WithoutText keeps the string but takes its text away, so plug-ins are handed a string
        // with no text.
        if (built == BuiltStrings::WithoutText && string != nullptr) state.TakeTextAway(string);
        return string;
    });
}

void UnlockString(HostString string) {
    GuardedVoid("REALUnlockString", [&](Host::State& state) { state.ReleaseString(string, "REALUnlockString"); });
}

void LockObject(HostObject object) {
    GuardedVoid("REALLockObject", [&](Host::State& state) { state.Retain(object, "REALLockObject"); });
}

void UnlockObject(HostObject object) {
    GuardedVoid("REALUnlockObject", [&](Host::State& state) { state.Release(object, "REALUnlockObject"); });
}

HostObject NewMemoryBlock(int32_t size) {
    return Guarded("newMemoryBlock", HostObject{nullptr},
                   [&](Host::State& state) { return state.host.NewMemoryBlock(size).Detach(); });
}

void* MemoryBlockGetPtr(HostObject block) {
    return Guarded("memoryBlockGetPtr", static_cast<void*>(nullptr), [&](Host::State& state) -> void* {
        auto* native = state.NativeOf<MemoryBlockState>(block, state.memoryBlockClass, "memoryBlockGetPtr");
        // The address is nil when the object is not a MemoryBlock.
        return native != nullptr ? native->address : nullptr;
    });
}

int32_t MemoryBlockGetSize(HostObject block) {
    return Guarded("memoryBlockGetSize", int32_t{0}, [&](Host::State& state) -> int32_t {
        auto* native = state.NativeOf<MemoryBlockState>(block, state.memoryBlockClass, "memoryBlockGetSize");
        // Bare blocks report -1 here, and non-blocks report 0.
        return native != nullptr ? native->size : 0;
    });
}

struct CallbackEntry {
    const char* name;
    Routine routine;
};

// The names plug-ins may resolve and the host routine for each. ResolveCallback searches them in
// order.
const CallbackEntry kCallbacks[] = {
    {"RegisterPluginVersion", reinterpret_cast<Routine>(&RegisterPluginVersion)},
    {"REALGetRBVersion", reinterpret_cast<Routine>(&GetRBVersion)},
    {"PluginRegisterClass", reinterpret_cast<Routine>(&PluginRegisterClass)},
    {"PluginRegisterInterface", reinterpret_cast<Routine>(&PluginRegisterInterface)},
    {"GetInterfaceRoutine", reinterpret_cast<Routine>(&GetInterfaceRoutine)},
    {"REALLoadObjectMethod", reinterpret_cast<Routine>(&LoadObjectMethod)},
    {"REALpathFromFolderItem", reinterpret_cast<Routine>(&PathFromFolderItem)},
    {"REALBuildString", reinterpret_cast<Routine>(&BuildString)},
    {"REALUnlockString", reinterpret_cast<Routine>(&UnlockString)},
    {"REALLockObject", reinterpret_cast<Routine>(&LockObject)},
    {"REALUnlockObject", reinterpret_cast<Routine>(&UnlockObject)},
    {"newMemoryBlock", reinterpret_cast<Routine>(&NewMemoryBlock)},
    {"memoryBlockGetPtr", reinterpret_cast<Routine>(&MemoryBlockGetPtr)},
    {"memoryBlockGetSize", reinterpret_cast<Routine>(&MemoryBlockGetSize)},
};

}  // namespace

Routine ResolveCallback(const char* name) {
    Host* host = Host::Current();
    // A null name returns before anything is recorded.
    if (host == nullptr || name == nullptr) return nullptr;
    Host::State& state = host->Internal();
    try {
        // Every name asked for is recorded, including names that end up unresolved.
        state.asked.emplace_back(name);
        // Names listed in settings.missing resolve to nil as if the host lacked them, even when
        // the table has them.
        if (state.settings.missing.count(name) != 0) return nullptr;
        for (const CallbackEntry& entry : kCallbacks) {
            if (std::string(entry.name) == name) return entry.routine;
        }
    } catch (const std::exception& error) {
        state.Violation(std::string("the resolver failed inside the host: ") + error.what());
    }
    // Names not in the table, and any failure while resolving, give nil.
    return nullptr;
}

}  // namespace standin
