// Handing static records to the host, with method tables rewritten to the
// 12-byte form for hosts older than 5.9.
#pragma once

#include "plugin_abi.h"

namespace host {

// A new array of `count` 12-byte records holding the routine, setter and
// declaration of each source entry, in order; the source stays unchanged.
// The array lives as long as the library. Null when no room is left.
ConvertedMethodDefinition* ConvertMethodTable(const MethodDefinition* methods, int32_t count);

// Converts the record's methods when the host is older than 5.9, then hands
// the record to the host if it has the registration callback.
void RegisterClassWithHost(ClassDefinition& definition);
void RegisterInterfaceWithHost(InterfaceDefinition& definition);

}  // namespace host
