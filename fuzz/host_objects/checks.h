// What the host_objects fuzzer requires of the compression objects: every
// error value and result is one its method allows; a refused call gives that
// method's failure result and leaves the object's stream where it was; a
// Buffer that host code replaced or resized during a block call fails the
// call; data read from a stream with a known source is that source's
// reading at that position; data written through a working sink
// decompresses to exactly what was taken; the host records no violation
// after any call; and at the end of each run, with every reference dropped,
// nothing is left alive. Each check stops the run with fuzz::Require.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_objects/model.h"
#include "standin/host.h"

namespace host_objects {

// What refused calls leave as their error value (and give, for ReadBlock).
constexpr int32_t kRefusedConstructor = 1;
constexpr int32_t kRefusedClose = -2;
constexpr int32_t kRefusedWrite = 1;
constexpr int32_t kRefusedRead = -2;
constexpr int32_t kRefusedBlockRead = -2;
constexpr int32_t kRefusedSeek = -1;
// What a block call whose Buffer host code changed leaves.
constexpr int32_t kChangedBlockRead = -1;
constexpr int32_t kChangedBlockWrite = 1;

// ----- calls expected to be refused -----

// A refused call gives its failure result and leaves the stream where it
// was; true when the call was to be refused.
bool CheckRefused(const Target& target, bool failureResult, const char* what);
// A refused Constructor changes nothing else: the Buffer, and the references
// of what it was given.
void CheckRefusedConstructorKept(bool bufferKept, bool referencesKept);

// ----- calls expected to run -----

// Where the model says a call runs, it must not give its refused result. A
// refused call changes nothing and runs no host code, so `hostCalls` (the
// routine calls of host objects made inside the call) shows a call that ran;
// a refused-looking result that a run gives too (a closed stream's, a count
// refused, a failure the model cannot rule out) shows nothing, and passes.

// `unchanged`: the Buffer and the references of what was given are as they
// were; `runChanges`: a run would have changed one of them.
void CheckConstructorRan(const Target& target, int32_t error, bool unchanged, int hostCalls, bool runChanges);
// `working`: a write stream over a sink known to work, before the call and
// after it; such a stream takes every byte it is given.
void CheckWriteRan(const Target& target, int32_t error, int hostCalls, bool empty, bool working);
// `room`: the size of the Buffer's bytes when the call began, 0 without any.
void CheckWriteBlockRan(const Target& target, int32_t error, int hostCalls, int32_t count, int32_t room, bool working);
void CheckReadRan(const Target& target, const standin::StringRef& got, int32_t error, int hostCalls, int32_t count);
void CheckReadBlockRan(const Target& target, int32_t got, int32_t error, int hostCalls, int32_t room);
// `hostWriterBound`: the bound writer is a host object, which a run calls.
void CheckProcessBoundBlockRan(const Target& target, int32_t error, int hostCalls, bool boundNotCalled, int32_t room,
                               bool hostWriterBound);
void CheckSeekRan(const Target& target, int32_t reached, int hostCalls, int32_t offset, bool relative);
void CheckCloseRan(const Target& target, int32_t error, int hostCalls);

// An object being destroyed takes nothing new: a Bind leaves the writer's
// references as they were, a Buffer set the Buffer and the block's.
void CheckBindWhileDying(bool referencesKept);
void CheckBufferSetWhileDying(bool bufferKept, bool referencesKept);

// ----- what calls that ran (or may have) leave -----

void CheckConstructed(int32_t error, bool fresh, const Track& earlier);
void CheckWriteResult(const Target& target, int32_t error);
void CheckWriteBlockResult(const Target& target, int32_t error, int bufferChanges);
void CheckReadLength(const standin::StringRef& got, int32_t count);
void CheckReadResult(const Target& target, int32_t error);
void CheckBlockReadResult(const Target& target, int32_t got, int32_t error, std::size_t blockSize, int bufferChanges);
void CheckBindLeftError(const Target& target, int32_t error);
// A block read whose Buffer host code replaced or resized fails.
void CheckChangedBlockRead(int32_t error);
void CheckProcessBoundBlockResult(const Target& target, int32_t error);
void CheckSeekResult(int32_t reached);
void CheckCloseResult(int32_t error);
void CheckClosedToWorkingSink(int32_t error);
void CheckPosition(int32_t position);

// ----- data -----

bool SinkFailed(const Track& track);
// Appends what a write stream took in a call, from the bytes it was given.
void Took(Track& track, const standin::ObjectRef& object, int32_t before, const std::string& offered);
// Checks bytes a read stream delivered against its reference.
void Delivered(Track& track, const std::string& bytes);
// A closed member decompresses to exactly what was taken.
void CheckOutput(standin::Host& host, Track& track);
// A stream whose last reference went inside its own call ends when its
// last call returns, having taken some of what that call offered.
void CheckLetGoOutput(standin::Host& host, Track& track, const std::string& offered);

// ----- the host -----

void CheckNoViolation(standin::Host& host);
// At the end of a run, with every reference dropped: nothing left alive.
void CheckHostBalanced(standin::Host& host);

}  // namespace host_objects
