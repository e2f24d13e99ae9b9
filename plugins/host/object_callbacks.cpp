// Callbacks through which a library's classes reach host objects and Strings:
// three lazy look-ups and the seven eager callbacks, each giving its neutral
// result while the host lacks it.
#include "host_callbacks.h"

namespace host {

Routine GetInterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName) {
    GetInterfaceRoutineFn* lookUp = ResolveLazily(callbacks.getInterfaceRoutine, "GetInterfaceRoutine");
    // A null answer covers both a host without the callback and an object whose interface lacks
    // the method.
    return lookUp != nullptr ? lookUp(object, interfaceName, methodName) : nullptr;
}

Routine LoadObjectMethod(HostObject object, const char* declaration) {
    LoadObjectMethodFn* lookUp = ResolveLazily(callbacks.loadObjectMethod, "REALLoadObjectMethod");
    // Keyed by one declaration string instead of interface and method names; null when either the
    // callback or the method is missing.
    return lookUp != nullptr ? lookUp(object, declaration) : nullptr;
}

HostString PathFromFolderItem(HostObject folderItem) {
    PathFromFolderItemFn* path = ResolveLazily(callbacks.pathFromFolderItem, "REALpathFromFolderItem");
    // Null both without the callback and when the host gives no path; StringLength and StringBytes
    // read that as the empty String.
    return path != nullptr ? path(folderItem) : nullptr;
}

// Overwrites every eager slot, so a second call refreshes them; a name the resolver does not know
// leaves its slot null, which each wrapper below checks on every call.
void ResolveEagerCallbacks() {
    callbacks.buildString = reinterpret_cast<BuildStringFn*>(Resolve("REALBuildString"));
    callbacks.unlockString = reinterpret_cast<UnlockStringFn*>(Resolve("REALUnlockString"));
    callbacks.unlockObject = reinterpret_cast<UnlockObjectFn*>(Resolve("REALUnlockObject"));
    callbacks.lockObject = reinterpret_cast<LockObjectFn*>(Resolve("REALLockObject"));
    callbacks.newMemoryBlock = reinterpret_cast<NewMemoryBlockFn*>(Resolve("newMemoryBlock"));
    callbacks.memoryBlockGetPtr = reinterpret_cast<MemoryBlockGetPtrFn*>(Resolve("memoryBlockGetPtr"));
    callbacks.memoryBlockGetSize = reinterpret_cast<MemoryBlockGetSizeFn*>(Resolve("memoryBlockGetSize"));
}

HostString BuildString(const void* bytes, int32_t count) {
    // A null result is the empty String to the plug-in, so a missing callback gives empty text
    // instead of calling through a null routine.
    return callbacks.buildString != nullptr ? callbacks.buildString(bytes, count) : nullptr;
}

void UnlockString(HostString string) {
    if (callbacks.unlockString != nullptr) callbacks.unlockString(string);
}

void LockObject(HostObject object) {
    if (callbacks.lockObject != nullptr) callbacks.lockObject(object);
}

void UnlockObject(HostObject object) {
    if (callbacks.unlockObject != nullptr) callbacks.unlockObject(object);
}

// Check this before LockObject, since each wrapper alone quietly does nothing when its slot is
// empty.
bool CanHoldObjects() {
    return callbacks.lockObject != nullptr && callbacks.unlockObject != nullptr;
}

HostObject NewMemoryBlock(int32_t size) {
    return callbacks.newMemoryBlock != nullptr ? callbacks.newMemoryBlock(size) : nullptr;
}

void* MemoryBlockGetPtr(HostObject block) {
    return callbacks.memoryBlockGetPtr != nullptr ? callbacks.memoryBlockGetPtr(block) : nullptr;
}

int32_t MemoryBlockGetSize(HostObject block) {
    // -1 rather than 0, so a missing callback is not taken for a real empty block.
    return callbacks.memoryBlockGetSize != nullptr ? callbacks.memoryBlockGetSize(block) : -1;
}

}  // namespace host
