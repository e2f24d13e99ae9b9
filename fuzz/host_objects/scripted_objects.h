// The host objects of the host_objects fuzzer: readers over chosen bytes,
// writers that record what they receive, and block writers, defined as test
// classes of the stand-in host. Each carries a plan of actions that it takes
// from inside its own routine calls (Read, LastError, Write, WriteBlock), so
// that host code acts back on the compression objects that call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "standin/host.h"

namespace host_objects {

constexpr std::size_t kSlots = 10;  // the script's slots for objects
constexpr uint8_t kOwnStream = kSlots;  // a plan's target: the stream that took the host object last

// What host objects do back.
enum class ActKind : uint8_t {
    SetBuffer, ResizeBuffer, Construct, Close, Write, WriteBlock, Read, ReadBlock, ProcessBoundBlock, Seek,
    Getters, Bind, Drop,
    Count  // the number of kinds
};

struct Action {
    uint32_t at = 0;      // the host object's routine call that takes it, counted over all its routines
    ActKind kind = ActKind::Getters;
    uint8_t slot = 0;     // SetBuffer: the block; Bind: the writer; Drop: what goes; Construct: the first argument
    uint8_t second = 0;   // Construct: the second argument
    uint8_t choice = 0;   // Construct: which of the class's constructors
    bool flag = false;    // Construct: write; Seek: relative
    int32_t count = 0;    // ResizeBuffer: the size; WriteBlock, Read: the count; Seek: the offset
    std::string data;     // Write
};

// Drop's choice beyond the slots: the target's slot, or the host object's own.
constexpr uint8_t kDropTarget = kSlots;
constexpr uint8_t kDropSelf = kSlots + 1;

struct Actor {
    std::vector<Action> plan;
    uint32_t calls = 0;          // its routine calls so far
    uint8_t target = kOwnStream;
    uint64_t owner = 0;          // the serial of the stream whose construction or Bind took it last
};

enum class HostRoutine { Read, ReaderLastError, Write, WriterLastError, WriteBlock };

struct SourceState {
    fuzz::ScriptedReader reader;  // the bytes, the plan and what happened
    Actor actor;
};

struct SinkState {
    fuzz::RecordingWriter writer;  // what it received and when it fails
    Actor actor;
};

struct BlockWriterState {
    Actor actor;
};

// The state of every host object alive in a run, by handle.
struct World {
    std::map<HostObject, std::shared_ptr<SourceState>> sources;
    std::map<HostObject, std::shared_ptr<SinkState>> sinks;
    std::map<HostObject, std::shared_ptr<BlockWriterState>> blockWriters;
};

World& TheWorld();

// Where the host objects' routines report, before they do their work: the
// run in progress may take an action of the object's plan. Defined with the run.
void HostCodeRuns(Actor& actor, HostRoutine routine);

// Reader classes for both reader interfaces (their Read declarations differ),
// a writer for both writer interfaces, and a block writer.
void DefineTestClasses(standin::Host& host);

}  // namespace host_objects
