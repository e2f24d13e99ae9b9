// The one export of each plug-in library, and the steps it shares.
#pragma once

#include "plugin_abi.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace host {

// Stores the resolver, declares plug-in version 9 and runs the library's
// registration once.
void EnterPlugin(CallbackResolver resolver, void (*registerContents)());

}  // namespace host
