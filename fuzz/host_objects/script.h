// The input of the host_objects fuzzer, and the reading of it into
// operations on the run's objects.
//
// The script creates host objects (readers over chosen bytes that may fail
// or give more than asked, writers that may fail, block writers, MemoryBlocks
// owned or over a bare address, BinaryStreams, FolderItems of readable,
// writable and impossible places) and the three compression classes through
// any of their eleven constructors, then calls Write, WriteBlock, Read,
// ReadBlock, Bind, ProcessBoundBlock, Seek, Close, the Buffer setter and
// getter and the properties in any order with any counts, resizes blocks
// behind the objects' backs and drops references. Arguments the host would
// refuse for their types are refused by it before the plug-in is called.
//
// A plan gives a reader, writer or block writer actions, each taken from
// inside one of its routine calls (Read, LastError, Write, WriteBlock): set a
// compression object's Buffer to another block or to nil, resize its Buffer,
// call its Constructor (any of its class's), Close, Write, WriteBlock, Read,
// ReadBlock, ProcessBoundBlock, Seek, its getters, LastError and EOF, Bind a
// block writer or nil, or drop a slot (the object's, the host object's own,
// any other). The object acted on is the stream in a chosen slot, or the
// stream whose construction or Bind took the host object last. A stream
// being destroyed stays the target of the slot its last reference went from
// and of the host objects it took, until its destruction ends: host code
// there still has its handle.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 22) and
// its arguments. Opcode 20 is a plan: the host object's slot, the target
// (a slot, or 10 for the object's own stream), the number of actions (at
// most 6), and each action as the routine call that takes it (1 to 32 from
// now, every routine counted), its kind and its arguments. Opcode 21 fills a
// block with bytes that do not compress, from a seed byte. make_seeds.py
// writes inputs in this format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "host_objects/calls.h"
#include "host_objects/model.h"
#include "standin/host.h"

namespace host_objects {

class Script {
public:
    Script(const uint8_t* data, std::size_t size, Model& model, Calls& calls, standin::Host& host)
        : input_(data, size), model_(model), calls_(calls), host_(host) {}

    bool Done() const { return input_.Empty(); }
    // Reads the next operation and carries it out; throws std::logic_error
    // when the host refuses a call for its argument types.
    void Step();

private:
    // ----- arguments -----
    int32_t Count();
    int32_t SignedCount();
    Slot& AnySlot() { return model_.slots[input_.Byte() % kSlots]; }
    Slot& FreeSlot();
    // One of the slots of that kind, so that most operations find a target.
    Slot* SlotOfKind(Kind kind);
    Slot* StreamSlot() { return SlotOfKind(Kind::Stream); }

    // ----- making objects -----
    void NewReader();
    void NewWriter();
    void NewBlock();
    void NewPlainObject();
    void NewFolderItem();
    void Construct();

    // ----- plans -----
    Action NextAction();
    // Gives the host object in a slot a new plan, counted from its next call.
    void Plan();

    // ----- calls on compression objects -----
    void Write();
    void WriteBlock();
    void Read();
    void ReadBlock();
    void Bind();
    void ProcessBoundBlock();
    void Seek();
    void Close();
    void SetBuffer();
    void GetBuffer();
    void ReadProperties();

    // ----- blocks behind the objects' backs -----
    void ResizeBlock();
    void FillBlock();
    // Bytes that do not compress, so that a write of a block hands data to
    // the sink within the call (deflate's output fills its buffer).
    void FillBlockWithNoise();

    fuzz::ByteReader input_;
    Model& model_;
    Calls& calls_;
    standin::Host& host_;
};

}  // namespace host_objects
