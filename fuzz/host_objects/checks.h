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
