#include "plugin_entry.h"

#include "host_callbacks.h"

namespace host {

void EnterPlugin(CallbackResolver resolver, void (*registerContents)()) {
    callbacks.resolver = resolver;
    // A host that cannot take a declaration gets none; it decides what it accepts.
    auto* declareVersion = reinterpret_cast<RegisterPluginVersionFn*>(Resolve("RegisterPluginVersion"));
    if (declareVersion != nullptr) declareVersion(static_cast<int32_t>(kRecordVersion));
    registerContents();
}

}  // namespace host
