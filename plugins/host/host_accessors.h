// Reading host objects and host Strings.
#pragma once

#include "plugin_abi.h"

namespace host {

// The object's instance data: its address plus the offset the host wrote into
// the class record.
inline void* InstanceData(HostObject object, const ClassDefinition& definition) {
    return reinterpret_cast<unsigned char*>(object) + definition.dataOffset;
}

// Byte length of a String; 0 for the null String.
inline int32_t StringLength(HostString string) {
    return string != nullptr ? string->length : 0;
}

// First byte of a String's text; for the null String, and for a String whose
// text the host left without an address, a static empty text, which must not
// be written.
unsigned char* StringBytes(HostString string);

}  // namespace host
