#include "host_objects/checks.h"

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
    if (target.expect != Expect::Refused) return false;
    Require(failureResult, what);
    Require(Position(*target.object) == target.positionBefore, "a refused call leaves the position");
    return true;
}

void CheckRefusedConstructorKept(bool bufferKept, bool referencesKept) {
    Require(bufferKept, "a refused Constructor keeps the Buffer");
    Require(referencesKept, "a refused Constructor holds nothing given");
}

// ----- what calls that ran (or may have) leave -----

void CheckConstructed(int32_t error, bool fresh, const Track& earlier) {
    // A construction again over a write stream whose finish failed keeps
    // that failure as the error value and opens nothing; a finish through
    // a sink known to work cannot fail.
    if (!fresh && error < 0) {
        Require(error >= -5 && earlier.writeMode, "a repeated construction keeps only a failed finish");
        Require(!earlier.writing || earlier.finished || SinkFailed(earlier), "a finish through a working sink succeeds");
    } else {
        Require(error == 0 || error == 1, "construction leaves 0 or 1");
    }
}

void CheckWriteResult(const Target& target, int32_t error) {
    Require(error == target.errorBefore || error == 0 || error == 1, "Write leaves 0 or 1");
}

void CheckWriteBlockResult(const Target& target, int32_t error, int bufferChanges) {
    Require(error == target.errorBefore || error == 0 || error == 1, "WriteBlock leaves 0 or 1");
    if (bufferChanges == 1) Require(error == kChangedBlockWrite, "a WriteBlock whose Buffer host code changed fails");
}

void CheckReadLength(const standin::StringRef& got, int32_t count) {
    Require(got.Length() >= 0 && (got.Length() <= count || got.Length() == 0), "Read gives at most the count");
}

void CheckReadResult(const Target& target, int32_t error) {
    Require(error == target.errorBefore || (error <= 0 && error >= -5), "Read leaves a status");
}

void CheckBlockReadResult(const Target& target, int32_t got, int32_t error, std::size_t blockSize, int bufferChanges) {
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
    if (!track.writing || track.finished) return;
    const int32_t after = Position(object);
    if (before < 0 || after < 0 || SinkFailed(track)) {
        track.writing = false;
        return;
    }
    Require(after >= before, "a write stream never moves back");
    const std::size_t taken = static_cast<std::size_t>(after - before);
    Require(taken <= offered.size(), "a write stream takes no more than it is given");
    track.expected.append(offered, 0, taken);
}

void Delivered(Track& track, const std::string& bytes) {
    if (!track.reading || bytes.empty()) return;
    const std::string& expected = track.reference.bytes;
    Require(track.position + bytes.size() <= expected.size() &&
                expected.compare(track.position, bytes.size(), bytes) == 0,
            "bytes read are the source's reading at that position");
    track.position += bytes.size();
}

namespace {

std::string OutputOf(standin::Host& host, const Track& track) {
    if (track.sink != nullptr) return track.sink->writer.bytes;
    if (!track.binaryStream.IsNil()) return host.BinaryStreamBytes(track.binaryStream);
    std::ifstream file(track.outputPath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

void CheckOutput(standin::Host& host, Track& track) {
    track.finished = true;
    const fuzz::Decompressed got = fuzz::Decompress(OutputOf(host, track), track.header ? 16 + 15 : -15);
    Require(got.complete && got.bytes == track.expected, "what a working sink received decompresses to what was taken");
}

void CheckLetGoOutput(standin::Host& host, Track& track, const std::string& offered) {
    track.finished = true;
    if (!track.writing || SinkFailed(track)) return;
    const fuzz::Decompressed got = fuzz::Decompress(OutputOf(host, track), track.header ? 16 + 15 : -15);
    const std::string& expected = track.expected;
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
    for (const std::string& violation : violations) std::fprintf(stderr, "host violation: %s\n", violation.c_str());
    Require(false, "the plug-ins use the host correctly");
}

void CheckHostBalanced(standin::Host& host) {
    CheckNoViolation(host);
    const std::vector<std::string> issues = host.Audit();
    for (const std::string& issue : issues) std::fprintf(stderr, "host issue: %s\n", issue.c_str());
    Require(issues.empty(), "every run leaves the host balanced");
    Require(fuzz::LiveStrings() == 0, "no helper String is left");
}

}  // namespace host_objects
