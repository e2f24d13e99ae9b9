// The host_objects fuzzer's calls on compression objects, from the script or
// from host code: each takes what it needs before the call, keeps a frame
// for the call while it runs, checks what the call gave (checks.h) and
// updates what the model knows. Dropping references is here too, since a
// last one destroys its object, which is a call of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_objects/model.h"
#include "standin/host.h"

namespace host_objects {

constexpr int32_t kLargestWriteSeek = 1 << 20;  // larger zero fills only cost time

class Calls {
public:
    Calls(Model& model, standin::Host& host) : model_(model), host_(host) {}

    // `fresh`: the object's first construction, made by the script.
    void Construct(Slot& slot, const Constructor& chosen, bool write, const Slot& first, const Slot& second,
                   Expect expect, bool fresh);
    void Write(Slot& slot, const std::string& data, Expect expect);
    void WriteBlock(Slot& slot, int32_t count, Expect expect);
    void Read(Slot& slot, int32_t count, Expect expect);
    void ReadBlock(Slot& slot, Expect expect);
    void Bind(Slot& slot, const Slot& writer);
    void ProcessBoundBlock(Slot& slot, Expect expect);
    void Seek(Slot& slot, int32_t offset, bool relative, Expect expect);
    void Close(Slot& slot, Expect expect);
    void Getters(const Slot& slot);
    void SetBufferOf(Slot& slot, const standin::ObjectRef& block);
    void ResizeBufferOf(Slot& slot, int32_t size);

    // A writer or block writer runs: the innermost ProcessBoundBlock has
    // read its block and handed it on, so its object is no longer in a call.
    void EnterBoundPhase();

    // Drops the holder's reference; a last one destroys the object, whose
    // Close and releases may run host code, as a call of its own, during
    // which that code can still reach the object (from the slot `fromSlot`,
    // -1 for none, or as its owner).
    void Release(Slot& holder, int fromSlot);
    void Drop(Slot& slot);

private:
    // Whether host code dropped the object's slot during the call: then the
    // object may be gone, and nothing more is asked of it.
    bool Gone(const Target& target) { return model_.FindSerial(target.serial) == nullptr; }
    // ProcessBoundBlock's block read, checked once it is over: when the
    // bound writer is first called, or after the call.
    void AccountBlockRead(Frame& frame);
    void FinishLetGo(Track& track, HostObject object, const std::string& offered);

    Model& model_;
    standin::Host& host_;
};

// Copies of the argument slots of a call, which hold the arguments for
// its length as a host program's call does; they go through Release,
// since a last reference's destruction may run host code.
class HeldSlots {
public:
    HeldSlots(Model& model, Calls& calls, std::vector<Slot> slots);
    ~HeldSlots();
    HeldSlots(const HeldSlots&) = delete;
    HeldSlots& operator=(const HeldSlots&) = delete;
    const Slot& operator[](std::size_t index) const { return slots_[index]; }

private:
    Model& model_;
    Calls& calls_;
    std::vector<Slot> slots_;
};

}  // namespace host_objects
