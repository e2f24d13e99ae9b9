// The exported entry of TarnZStream.
#include "plugin_entry.h"
#include "stream_routines.h"

extern "C" PLUGIN_EXPORT void REALPluginMain(CallbackResolver resolver) {
    host::EnterPlugin(resolver, zstream::RegisterClasses);
}
