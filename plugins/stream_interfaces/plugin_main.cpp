// The exported entry of TarnVoskStreams.
#include "plugin_entry.h"
#include "stream_interfaces.h"

extern "C" PLUGIN_EXPORT void REALPluginMain(CallbackResolver resolver) {
    host::EnterPlugin(resolver, stream_interfaces::RegisterInterfaces);
}
