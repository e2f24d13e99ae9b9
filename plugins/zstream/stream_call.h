// One call of a method that works on a compression object's gzip stream.
//
// Such a call may run host code: the reader's Read and LastError, or the
// writer's Write and LastError, which the gzip layer calls for more input or
// to hand over output. That code may call the same object back. Getters,
// LastError, EOF, Bind and the Buffer keep working then, but a Constructor,
// Close, Write, WriteBlock, Read, ReadBlock, ProcessBoundBlock or Seek would
// free, replace or move the stream that the outer call is still using; each
// of them is refused instead: the guard leaves the method's failure value in
// the error value, and the method, finding Refused() true, changes nothing
// else and gives its failure result. A refused call takes no hold.
//
// The destruction is such a call too, from its first step to its last: the
// finish and every release of what the object held may run host code that
// still reaches the object, and what that code calls is refused in the same
// way, while a Bind or a Buffer set takes nothing (nothing would let it go).
//
// When the host gives both REALLockObject and REALUnlockObject, the object
// also holds itself for the call, so host code that drops the last reference
// to it only defers the destruction: the release is the last thing the call
// does, and the destruction (with its Close) runs after it. A host without
// them gives no way to hold an object: there, host code that drops the last
// reference inside a call destroys the object under the call, and nothing
// the plug-in can do makes that safe.
#pragma once

#include "host_callbacks.h"
#include "stream_routines.h"

namespace zstream {

class StreamCall {
public:
    // A method call; refused, it leaves `refusedError` as the error value.
    StreamCall(HostObject object, int32_t refusedError) : StreamCall(object, Hold::Self) {
        if (refused_) data_.lastError = refusedError;
    }
    // The destruction: no reference is left to take, and from now on the
    // object keeps nothing new.
    struct Destruction {};
    StreamCall(HostObject object, Destruction) : StreamCall(object, Hold::None) { data_.destroying = true; }

    ~StreamCall() {
        if (inUse_) data_.streamInUse = false;
        host::UnlockObject(held_);  // nil when not held; may destroy the object
    }
    StreamCall(const StreamCall&) = delete;
    StreamCall& operator=(const StreamCall&) = delete;

    // Whether host code running inside another call on this object made this one.
    bool Refused() const { return refused_; }
    ZStreamData& Data() const { return data_; }

    // Lets host code call the object's stream methods again while the object
    // stays held: for the bound writer's WriteBlock, after which nothing of
    // the object is touched.
    void EndStreamUse() {
        if (inUse_) data_.streamInUse = inUse_ = false;
    }

private:
    enum class Hold { Self, None };
    StreamCall(HostObject object, Hold hold) : data_(DataOf(object)), refused_(data_.streamInUse) {
        if (refused_) return;
        data_.streamInUse = inUse_ = true;
        if (hold == Hold::Self && host::CanHoldObjects()) {
            held_ = object;
            host::LockObject(held_);
        }
    }

    ZStreamData& data_;
    const bool refused_;
    bool inUse_ = false;         // this call set streamInUse and has not cleared it
    HostObject held_ = nullptr;  // the object, while this call holds it
};

}  // namespace zstream
