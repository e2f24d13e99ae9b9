// Reading a compression object's state through the host, for the fuzzer's
// checks: calls that run no host code and change nothing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "standin/host.h"

namespace host_objects {

inline int32_t LastError(const standin::ObjectRef& object) { return object.Call("LastError").AsInteger(); }

// The position of a stream for the record of what it took; -1 when it cannot say.
inline int32_t Position(const standin::ObjectRef& object) { return object.Get("Position").AsInteger(); }

inline HostObject BufferHandle(const standin::ObjectRef& object) {
    try {
        return object.Get("Buffer").AsObject().Handle();  // the object holds it: the handle stays good
    } catch (const std::logic_error&) {
        return nullptr;  // ZStream has no Buffer
    }
}

// The bytes of the object's Buffer; none for a block over a bare address.
inline std::string BufferBytes(standin::Host& host, const standin::ObjectRef& object) {
    try {
        const standin::ObjectRef block = object.Get("Buffer").AsObject();
        if (block.IsNil() || host.MemoryBlockSize(block) < 0) return std::string();
        return host.MemoryBlockBytes(block);
    } catch (const std::logic_error&) {
        return std::string();  // ZStream has no Buffer
    }
}

}  // namespace host_objects
