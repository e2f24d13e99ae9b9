/*
 * Holds the checks the host_objects fuzzer runs around each call on a compression object. Refusal
 * checks apply only to calls expected to be refused. The ran checks look only at a result that
 * looks exactly like a refusal with no host calls, and accept it just where a real run could give
 * it. Result checks bound the status a call leaves. Took and Delivered build each Track's expected
 * bytes and read position, so they must run before CheckOutput or CheckLetGoOutput, which mark the
 * Track finished and compare the sink's output against those bytes.
 */
#include "host_objects/checks.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "fuzz_support.h"
#include "host_objects/object_state.h"

namespace host_objects {

using fuzz::Require;

// ----- calls expected to be refused -----

bool CheckRefused(const Target& target, bool failureResult, const char* what) {
    // Returning false tells the caller the call was not expected to be refused, so it goes on to
    // the run checks; for an expected refusal, both the failure result and an unchanged position
    // are required.
    if (target.expect != Expect::Refused) return false;
    Require(failureResult, what);
    Require(Position(*target.object) == target.positionBefore, "a refused call leaves the position");
    return true;
}

// Both flags are worked out by the caller; a refusal must leave the Buffer as it was and take no
// reference to anything passed in.
void CheckRefusedConstructorKept(bool bufferKept, bool referencesKept) {
    Require(bufferKept, "a refused Constructor keeps the Buffer");
    Require(referencesKept, "a refused Constructor holds nothing given");
}

// ----- calls expected to run -----

namespace {

// A run of the call would find no stream, or may find one.
bool MaybeClosed(const Target& target) { return target.openedBefore != Opened::Yes; }
// For an Opened value other than Yes or No, both MaybeClosed and MaybeOpen hold, so an uncertain
// state lets either outcome pass.
bool MaybeOpen(const Target& target) { return target.openedBefore != Opened::No; }
bool Unmoved(const Target& target) { return Position(*target.object) == target.positionBefore; }

}  // namespace

void CheckConstructorRan(const Target& target, int32_t error, bool unchanged, int hostCalls, bool runChanges) {
    // Only a result indistinguishable from a refusal is examined: the refusal error, nothing
    // changed and no host calls; runChanges says a real run would have changed something, which
    // makes such a result a fault.
    if (target.expect != Expect::Runs || error != kRefusedConstructor || !unchanged || hostCalls != 0) return;
    Require(!runChanges, "a Constructor expected to run is not refused");
}

void CheckWriteRan(const Target& target, int32_t error, int hostCalls, bool empty, bool working) {
    // Any host call or a moved position proves the write ran, so only a still, silent result with
    // the refusal value needs explaining.
    if (target.expect != Expect::Runs || error != kRefusedWrite || hostCalls != 0 || !Unmoved(target)) return;
    // Writing nothing leaves the error value; writing may stop short unless the sink works.
    const bool leavesError = MaybeClosed(target) || empty;
    // Example: an open stream given 5 bytes through a sink not known to work gives mayFail true,
    // so the refusal value is accepted as a short write.
    const bool mayFail = MaybeOpen(target) && !empty && !working;
    Require((leavesError && target.errorBefore == kRefusedWrite) || mayFail, "a Write expected to run is not refused");
}

void CheckWriteBlockRan(const Target& target, int32_t error, int hostCalls, int32_t count, int32_t room, bool working) {
    if (target.expect != Expect::Runs || error != kRefusedWrite || hostCalls != 0 || !Unmoved(target)) return;
    // Writing nothing leaves the error value; a count beyond the Buffer fails, and writing may stop short unless the sink works.
    const bool leavesError = MaybeClosed(target) || count == 0;
    // A count above the Buffer's room fails on an open stream: with count 10 and room 8, mayFail
    // holds even through a working sink.
    const bool mayFail = MaybeOpen(target) && count != 0 && !(count > 0 && count <= room && working);
    Require((leavesError && target.errorBefore == kRefusedWrite) || mayFail,
            "a WriteBlock expected to run is not refused");
}

void CheckReadRan(const Target& target, const standin::StringRef& got, int32_t error, int hostCalls, int32_t count) {
    if (target.expect != Expect::Runs || !got.IsNull() || error != kRefusedRead || hostCalls != 0) return;
    // Reading nothing gives nil and leaves the error value; an open stream
    // refuses a count that no String can be built for with -2, and gives a
    // String for any other.
    const bool leavesError = MaybeClosed(target) || count == 0;
    // A negative count, or INT32_MAX, cannot become a String, so the refusal value is accepted for
    // those counts; a count of 0 instead requires the error to have been that value already.
    const bool refusesCount = MaybeOpen(target) && count != 0 && (count < 0 || count == INT32_MAX);
    Require((leavesError && target.errorBefore == kRefusedRead) || refusesCount, "a Read expected to run is not refused");
}

namespace {

// Whether a block read that runs may give -2 and leave -2: a closed stream
// gives -2 and leaves the error value, an open one fails so only without
// room in its Buffer.
bool BlockReadMayLookRefused(const Target& target, int32_t room) {
    // A closed stream keeps the previous error, so it must already be the refusal value; an open
    // stream only fails this way when room is zero or less.
    return (MaybeClosed(target) && target.errorBefore == kRefusedBlockRead) || (MaybeOpen(target) && room <= 0);
}

}  // namespace

void CheckReadBlockRan(const Target& target, int32_t got, int32_t error, int hostCalls, int32_t room) {
    // Both the returned count and the left error must equal the block-read refusal value before
    // the run is questioned.
    if (target.expect != Expect::Runs || got != kRefusedBlockRead || error != kRefusedBlockRead || hostCalls != 0) return;
    Require(BlockReadMayLookRefused(target, room), "a ReadBlock expected to run is not refused");
}

void CheckProcessBoundBlockRan(const Target& target, int32_t error, int hostCalls, bool boundNotCalled, int32_t room,
                               bool hostWriterBound) {
    // With a host writer bound, a run would have called it, so boundNotCalled together with a
    // bound host writer always fails the check.
    if (target.expect != Expect::Runs || error != kRefusedBlockRead || !boundNotCalled || hostCalls != 0) return;
    // A run hands its block to the bound writer whatever its block read gave.
    Require(!hostWriterBound && BlockReadMayLookRefused(target, room),
            "a ProcessBoundBlock expected to run is not refused");
}

void CheckSeekRan(const Target& target, int32_t reached, int hostCalls, int32_t offset, bool relative) {
    // A relative seek by 0 cannot give the refusal value, and neither can a closed stream, so only
    // an open stream seeking elsewhere may.
    if (target.expect != Expect::Runs || reached != kRefusedSeek || hostCalls != 0 || !Unmoved(target)) return;
    // A seek by nothing, and any seek of a closed stream, leaves 0; others may fail.
    Require(MaybeOpen(target) && !(relative && offset == 0), "a Seek expected to run is not refused");
}

void CheckCloseRan(const Target& target, int32_t error, int hostCalls) {
    // An open stream's finish never gives the refusal value, so the result is accepted only for a
    // stream possibly closed whose error already had that value.
    if (target.expect != Expect::Runs || error != kRefusedClose || hostCalls != 0) return;
    // Closing a closed stream leaves the error value; an open one's finish never gives -2.
    Require(MaybeClosed(target) && target.errorBefore == kRefusedClose, "a Close expected to run is not refused");
}

void CheckBindWhileDying(bool referencesKept) {
    Require(referencesKept, "a Bind on an object being destroyed takes nothing");
}

void CheckBufferSetWhileDying(bool bufferKept, bool referencesKept) {
    Require(bufferKept && referencesKept, "a Buffer set on an object being destroyed takes nothing");
}

// ----- what calls that ran (or may have) leave -----

void CheckConstructed(int32_t error, bool fresh, const Track& earlier) {
    // A construction again over a write stream whose finish failed keeps
    // that failure as the error value and opens nothing; a finish through
    // a sink known to work cannot fail.
    if (!fresh && error < 0) {
        // A negative error on a repeated construction must lie in -5..-1 and come from a Track in
        // write mode.
        Require(error >= -5 && earlier.writeMode, "a repeated construction keeps only a failed finish");
        // If the earlier Track was still writing and unfinished, its finish could only have failed
        // through a failed sink.
        Require(!earlier.writing || earlier.finished || SinkFailed(earlier), "a finish through a working sink succeeds");
    } else {
        Require(error == 0 || error == 1, "construction leaves 0 or 1");
    }
}

void CheckWriteResult(const Target& target, int32_t error) {
    // Keeping errorBefore is accepted, since a write that did nothing leaves the previous error.
    Require(error == target.errorBefore || error == 0 || error == 1, "Write leaves 0 or 1");
}

void CheckWriteBlockResult(const Target& target, int32_t error, int bufferChanges) {
    Require(error == target.errorBefore || error == 0 || error == 1, "WriteBlock leaves 0 or 1");
    // Only exactly one Buffer change by host code is checked; with none or several the error is
    // not pinned.
    if (bufferChanges == 1) Require(error == kChangedBlockWrite, "a WriteBlock whose Buffer host code changed fails");
}

void CheckReadLength(const standin::StringRef& got, int32_t count) {
    // The length may not exceed count unless it is empty, so a count of 0 or below allows only an
    // empty String.
    Require(got.Length() >= 0 && (got.Length() <= count || got.Length() == 0), "Read gives at most the count");
}

void CheckReadResult(const Target& target, int32_t error) {
    Require(error == target.errorBefore || (error <= 0 && error >= -5), "Read leaves a status");
}

void CheckBlockReadResult(const Target& target, int32_t got, int32_t error, std::size_t blockSize, int bufferChanges) {
    // The returned count lies between -2 and blockSize, so -2, -1 and 0 are all allowed.
    Require(got >= -2 && (got <= 0 || static_cast<std::size_t>(got) <= blockSize), "ReadBlock stays within the Buffer");
    Require(error == target.errorBefore || (error <= 0 && error >= -5), "ReadBlock leaves a status");
    if (bufferChanges == 1) {
        Require(got == kChangedBlockRead && error == kChangedBlockRead,
                "a ReadBlock whose Buffer host code changed gives -1 and leaves -1");
    }
}

void CheckBindLeftError(const Target& target, int32_t error) {
    Require(error == target.errorBefore, "Bind leaves the error value");
}

void CheckChangedBlockRead(int32_t error) {
    Require(error == kChangedBlockRead, "a block read whose Buffer host code changed leaves -1");
}

void CheckProcessBoundBlockResult(const Target& target, int32_t error) {
    Require(error == target.errorBefore || (error <= 0 && error >= -5), "ProcessBoundBlock leaves a status");
}

void CheckSeekResult(int32_t reached) { Require(reached >= -1, "Seek leaves a position or -1"); }

void CheckCloseResult(int32_t error) { Require(error >= -5 && error <= 1, "Close leaves its result"); }

void CheckClosedToWorkingSink(int32_t error) { Require(error == 0, "a close to a working sink succeeds"); }

void CheckPosition(int32_t position) { Require(position >= -1, "Position is -1 or more"); }

// ----- data -----

bool SinkFailed(const Track& track) { return track.sink != nullptr && track.sink->writer.failed; }

void Took(Track& track, const standin::ObjectRef& object, int32_t before, const std::string& offered) {
    // A Track no longer writing, or already finished, is not updated.
    if (!track.writing || track.finished) return;
    const int32_t after = Position(object);
    // Once a position is unknown or the sink has failed, the expected bytes cannot be known, so
    // tracking stops and the later output checks skip this Track.
    if (before < 0 || after < 0 || SinkFailed(track)) {
        track.writing = false;
        return;
    }
    Require(after >= before, "a write stream never moves back");
    // Example: a position moving from 100 to 130 means the stream took the first 30 offered bytes,
    // which are appended to expected.
    const std::size_t taken = static_cast<std::size_t>(after - before);
    Require(taken <= offered.size(), "a write stream takes no more than it is given");
    track.expected.append(offered, 0, taken);
}

void Delivered(Track& track, const std::string& bytes) {
    // position indexes into the reference bytes; each read must match the next bytes there and
    // advances position by its length.
    if (!track.reading || bytes.empty()) return;
    const std::string& expected = track.reference.bytes;
    Require(track.position + bytes.size() <= expected.size() &&
                expected.compare(track.position, bytes.size(), bytes) == 0,
            "bytes read are the source's reading at that position");
    track.position += bytes.size();
}

namespace {

std::string OutputOf(standin::Host& host, const Track& track) {
    // The sink's bytes are used first, then a binary stream, and otherwise the file at outputPath.
    if (track.sink != nullptr) return track.sink->writer.bytes;
    if (!track.binaryStream.IsNil()) return host.BinaryStreamBytes(track.binaryStream);
    std::ifstream file(track.outputPath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

void CheckOutput(standin::Host& host, Track& track) {
    // finished is set first, so later Took calls on this Track return at once.
    track.finished = true;
    // The header flag picks which format argument Decompress gets, 16 + 15 with a header and -15
    // without; the output must decompress completely to exactly the taken bytes.
    const fuzz::Decompressed got = fuzz::Decompress(OutputOf(host, track), track.header ? 16 + 15 : -15);
    Require(got.complete && got.bytes == track.expected, "what a working sink received decompresses to what was taken");
}

void CheckLetGoOutput(standin::Host& host, Track& track, const std::string& offered) {
    track.finished = true;
    // The Track is finished even when nothing can be checked because tracking stopped or the sink
    // failed.
    if (!track.writing || SinkFailed(track)) return;
    const fuzz::Decompressed got = fuzz::Decompress(OutputOf(host, track), track.header ? 16 + 15 : -15);
    const std::string& expected = track.expected;
    // Example: with 40 expected bytes and 55 decompressed, more is 15, and those 15 must equal the
    // first 15 bytes offered in the call that let the stream go.
    const std::size_t more = got.bytes.size() >= expected.size() ? got.bytes.size() - expected.size() : 0;
    Require(got.complete && got.bytes.size() >= expected.size() && more <= offered.size() &&
                got.bytes.compare(0, expected.size(), expected) == 0 &&
                got.bytes.compare(expected.size(), more, offered, 0, more) == 0,
            "a stream let go in its own call finishes with what it took");
}

// ----- the host -----

void CheckNoViolation(standin::Host& host) {
    const std::vector<std::string>& violations = host.Violations();
    if (violations.empty()) return;
    // Every violation is printed before the single failure, so the log shows all of them.
    for (const std::string& violation : violations) std::fprintf(stderr, "host violation: %s\n", violation.c_str());
    Require(false, "the plug-ins use the host correctly");
}

void CheckHostBalanced(standin::Host& host) {
    CheckNoViolation(host);
    // Violations are checked before the audit, then no helper String may remain live.
    const std::vector<std::string> issues = host.Audit();
    for (const std::string& issue : issues) std::fprintf(stderr, "host issue: %s\n", issue.c_str());
    Require(issues.empty(), "every run leaves the host balanced");
    Require(fuzz::LiveStrings() == 0, "no helper String is left");
}

}  // namespace host_objects
