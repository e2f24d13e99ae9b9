// The seven stream interfaces that TarnVoskStreams declares to the host.
#pragma once

#include "plugin_abi.h"

namespace stream_interfaces {

inline constexpr int kInterfaceCount = 7;

// The records in registration order; the host keeps their addresses.
extern InterfaceDefinition interfaceDefinitions[kInterfaceCount];

// Registers the seven interfaces on a host of version 5.5 or later.
void RegisterInterfaces();

}  // namespace stream_interfaces
