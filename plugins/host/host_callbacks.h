// The host routines a plug-in library calls, behind one typed table per
// library. The entry stores the resolver; lazily resolved callbacks are looked
// up on first use and asked for again while the host lacks them; the eager
// ones are looked up once, when the library registers its classes.
#pragma once

#include "plugin_abi.h"

namespace host {

using RegisterPluginVersionFn = void(int32_t version);
using GetRBVersionFn = double();
using RegisterClassFn = void(ClassDefinition* definition);
using RegisterInterfaceFn = void(InterfaceDefinition* definition);
using GetInterfaceRoutineFn = Routine(HostObject object, const char* interfaceName,
                                      const char* methodName);
using LoadObjectMethodFn = Routine(HostObject object, const char* declaration);
using PathFromFolderItemFn = HostString(HostObject folderItem);
using BuildStringFn = HostString(const void* bytes, int32_t count);
using UnlockStringFn = void(HostString string);
using LockObjectFn = void(HostObject object);
using UnlockObjectFn = void(HostObject object);
using NewMemoryBlockFn = HostObject(int32_t size);
using MemoryBlockGetPtrFn = void*(HostObject block);
using MemoryBlockGetSizeFn = int32_t(HostObject block);

// Module state of the library: empty when it is loaded, filled only by the
// entry and by first use. Each library links its own copy.
struct HostCallbacks {
    CallbackResolver resolver;  // stored by the entry before anything else

    // Lazy slots; the neutral result while the host lacks one is noted.
    GetRBVersionFn* getRBVersion;               // 0.0
    RegisterClassFn* registerClass;             // nothing is registered
    RegisterInterfaceFn* registerInterface;     // nothing is registered
    GetInterfaceRoutineFn* getInterfaceRoutine; // null
    LoadObjectMethodFn* loadObjectMethod;       // null
    PathFromFolderItemFn* pathFromFolderItem;   // null

    // Eager slots, resolved once by ResolveEagerCallbacks; a missing one gives
    // the neutral result noted, so no null routine is ever called.
    BuildStringFn* buildString;               // null String
    UnlockStringFn* unlockString;             // nothing
    UnlockObjectFn* unlockObject;             // nothing
    LockObjectFn* lockObject;                 // nothing
    NewMemoryBlockFn* newMemoryBlock;         // null block
    MemoryBlockGetPtrFn* memoryBlockGetPtr;   // null
    MemoryBlockGetSizeFn* memoryBlockGetSize; // -1, as for a block of unknown size
};

extern HostCallbacks callbacks;

// Looks the name up through the stored resolver; null without a resolver.
Routine Resolve(const char* name);

// Fills a lazy slot on first use and answers it, null while the host lacks it.
template <typename Fn>
Fn* ResolveLazily(Fn*& slot, const char* name) {
    if (slot == nullptr) slot = reinterpret_cast<Fn*>(Resolve(name));
    return slot;
}

// The host's version; 0.0 for a host without REALGetRBVersion. Not cached.
double HostVersion();

// Lazy look-ups of host objects' routines and of a FolderItem's path.
Routine GetInterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName);
Routine LoadObjectMethod(HostObject object, const char* declaration);
HostString PathFromFolderItem(HostObject folderItem);

// Resolves the seven eager callbacks in their fixed order, null answers included.
void ResolveEagerCallbacks();

HostString BuildString(const void* bytes, int32_t count);
void UnlockString(HostString string);
void LockObject(HostObject object);
void UnlockObject(HostObject object);
// Whether the host gives both object callbacks, so that a reference the
// library takes for a while can be given back; without one of them a
// temporary hold would either not be taken or drop the host's own.
bool CanHoldObjects();
HostObject NewMemoryBlock(int32_t size);
void* MemoryBlockGetPtr(HostObject block);
int32_t MemoryBlockGetSize(HostObject block);

}  // namespace host
