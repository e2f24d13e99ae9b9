#include "registration.h"

#include <cstddef>

#include "host_callbacks.h"

namespace host {
namespace {

// Converted tables are never released, so they come from a fixed pool of the
// library rather than the heap. Each record is converted at most once per load;
// the pool holds more than the method records of either library.
constexpr std::size_t kConvertedPoolSize = 64;
ConvertedMethodDefinition convertedPool[kConvertedPoolSize];
std::size_t convertedUsed = 0;

// Points the record's methods at a 12-byte copy for an old host. False when no
// copy could be made: an old host cannot read the stored table, so the record
// must not be handed over.
bool ConvertForOldHost(MethodDefinition*& methods, int32_t count) {
    if (HostVersion() >= kLongMethodRecordVersion) return true;
    ConvertedMethodDefinition* converted = ConvertMethodTable(methods, count);
    if (converted == nullptr) return false;
    methods = reinterpret_cast<MethodDefinition*>(converted);
    return true;
}

}  // namespace

ConvertedMethodDefinition* ConvertMethodTable(const MethodDefinition* methods, int32_t count) {
    const std::size_t entries = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (entries > kConvertedPoolSize - convertedUsed) return nullptr;
    ConvertedMethodDefinition* converted = convertedPool + convertedUsed;
    convertedUsed += entries;
    for (std::size_t i = 0; i < entries; ++i) {
        converted[i] = {methods[i].routine, methods[i].setter, methods[i].declaration};
    }
    return converted;
}

void RegisterClassWithHost(ClassDefinition& definition) {
    RegisterClassFn* registerClass = ResolveLazily(callbacks.registerClass, "PluginRegisterClass");
    if (!ConvertForOldHost(definition.methods, definition.methodCount)) return;
    if (registerClass != nullptr) registerClass(&definition);
}

void RegisterInterfaceWithHost(InterfaceDefinition& definition) {
    RegisterInterfaceFn* registerInterface =
        ResolveLazily(callbacks.registerInterface, "PluginRegisterInterface");
    if (!ConvertForOldHost(definition.methods, definition.methodCount)) return;
    if (registerInterface != nullptr) registerInterface(&definition);
}

}  // namespace host
