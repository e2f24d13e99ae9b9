// The resolver that the host hands to every plug-in entry.
#pragma once

#include "plugin_abi.h"

namespace standin {

// Answers the host routine of that name, or null for a name the host lacks
// or leaves out by its settings; records every name asked.
Routine ResolveCallback(const char* name);

}  // namespace standin
