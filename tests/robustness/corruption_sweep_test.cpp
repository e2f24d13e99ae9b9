// Every truncation and every single-bit flip of a few small gzip streams,
// read through a ZStreamReader over a reader object. Each outcome must be
// one that reading allows: the bytes delivered are the data (or a prefix of
// it), or the source's own bytes where it stops looking like gzip; the error
// value is 0, -3 or -5 (the source itself never fails here); Position, EOF()
// and Close agree with it; and every case leaves the host balanced.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "robustness_support.h"

namespace robustness {
namespace {

constexpr int32_t kNoError = 0;
constexpr int32_t kDataError = -3;
constexpr int32_t kBufferError = -5;

struct SweepStream {
    const char* name;
    GzipData gzip;
};

std::vector<SweepStream> SweepStreams() {
    std::vector<SweepStream> streams(3);
    streams[0].name = "one member";
    AppendMember(streams[0].gzip, MixedData(300, 1), HeaderKind::Plain);
    streams[1].name = "two members";
    AppendMember(streams[1].gzip, MixedData(200, 2), HeaderKind::Plain);
    AppendMember(streams[1].gzip, MixedData(150, 3), HeaderKind::Plain);
    streams[2].name = "every optional header field";
    AppendMember(streams[2].gzip, MixedData(250, 4), HeaderKind::EveryOptional);
    return streams;
}

// What a case may give.
struct Expected {
    enum class Kind {
        Exact,    // exactly `bytes` with exactly `error`
        Prefix,   // a prefix of `bytes` that begins with `leading`, with exactly `error`
        Damaged,  // begins with `leading`; error 0, -3 or -5, and 0 only with exactly `bytes`
    };
    Kind kind;
    int32_t error;
    std::string bytes;
    std::string leading;
    bool passThroughFromStart = false;  // the source is handed on from its first byte

    static Expected Exact(int32_t error, std::string bytes) { return {Kind::Exact, error, std::move(bytes), {}}; }
    static Expected Prefix(int32_t error, std::string bytes, std::string leading) {
        return {Kind::Prefix, error, std::move(bytes), std::move(leading)};
    }
    static Expected Damaged(std::string leading, std::string whole) {
        return {Kind::Damaged, kNoError, std::move(whole), std::move(leading)};
    }
};

bool InRanges(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t offset) {
    for (const auto& range : ranges) {
        if (offset >= range.first && offset < range.second) return true;
    }
    return false;
}

// The source cut to its first `length` bytes.
Expected ForTruncation(const GzipData& gzip, std::size_t length) {
    if (length == 0) return Expected::Exact(kNoError, "");
    std::size_t index = 0;
    while (index + 1 < gzip.members.size() && gzip.members[index + 1].start < length) ++index;
    const MemberLayout& member = gzip.members[index];
    const std::string before = gzip.DataBefore(index);
    const std::string through = before + member.data;
    // The stored length is read but never compared, so a cut inside it is a clean end.
    if (length >= member.crcStart + 4) return Expected::Exact(kNoError, through);
    if (length >= member.crcStart) return Expected::Exact(kDataError, through);
    if (length >= member.dataStart) return Expected::Prefix(kBufferError, through, before);
    // A cut header, a lone 0x1F included (it is taken as deflate data and is a bad block).
    return Expected::Exact(kDataError, before);
}

// The source with bit `bit` of byte `position` flipped.
Expected ForBitFlip(const GzipData& gzip, const std::string& flipped, std::size_t position, int bit) {
    std::size_t index = 0;
    while (index + 1 < gzip.members.size() && gzip.members[index + 1].start <= position) ++index;
    const MemberLayout& member = gzip.members[index];
    const std::size_t offset = position - member.start;
    const std::string before = gzip.DataBefore(index);
    const std::string whole = gzip.AllData();

    if (offset < 2) {
        // No gzip magic any more: from here on the bytes are handed on unchanged.
        Expected expected = Expected::Exact(kNoError, before + flipped.substr(member.start));
        expected.passThroughFromStart = index == 0;
        return expected;
    }
    if (offset == 2) return Expected::Exact(kDataError, before);  // a method other than deflate
    if (offset == 3) {
        if (bit >= 5) return Expected::Exact(kDataError, before);  // a reserved flag
        if (bit == 0) return Expected::Exact(kNoError, whole);     // the text flag means nothing here
        return Expected::Damaged(before, whole);                   // an optional field appears or goes
    }
    if (offset < 10 || InRanges(member.inertHeaderRanges, offset)) return Expected::Exact(kNoError, whole);
    if (position < member.dataStart) {
        if (InRanges(member.textRanges, offset) && flipped[position] != '\0') return Expected::Exact(kNoError, whole);
        return Expected::Damaged(before, whole);  // a field length or a text's end
    }
    if (position < member.crcStart) return Expected::Damaged(before, whole);
    if (position < member.crcStart + 4) return Expected::Exact(kDataError, before + member.data);
    return Expected::Exact(kNoError, whole);  // the stored length is not compared
}

class CorruptionSweep : public PluginTest {
protected:
    // Reads `source` through a ZStreamReader and checks the outcome; gives
    // what went wrong, empty when nothing did. Chunk and count vary from case
    // to case so that the header, the trailers and the data are met across
    // every kind of read boundary.
    std::string RunCase(const std::string& source, const Expected& expected, std::size_t caseNumber) {
        static constexpr std::size_t kChunks[] = {SIZE_MAX, 7, 64, 1, 3};
        static constexpr int32_t kCounts[] = {1000, 5, 64};
        ReaderScript script;
        script.data = source;
        script.chunk = kChunks[caseNumber % std::size(kChunks)];
        const int32_t count = kCounts[caseNumber % std::size(kCounts)];

        std::ostringstream problems;
        {
            ObjectRef reader = NewReader(script);
            ObjectRef zstream = NewZStreamReader(reader);
            const int32_t constructed = zstream.Call("LastError").AsInteger();
            if (constructed != 0) problems << " construction left " << constructed << ";";
            const ReadOutcome outcome = ReadToEnd(zstream, count);
            const std::string& got = outcome.delivered;

            if (outcome.overlong) problems << " a Read gave more than asked;";
            if (outcome.runaway) problems << " reading did not end;";
            switch (expected.kind) {
            case Expected::Kind::Exact:
                if (outcome.lastError != expected.error) problems << " error " << outcome.lastError << ", expected " << expected.error << ";";
                if (got != expected.bytes) problems << " delivered " << got.size() << " bytes, not the " << expected.bytes.size() << " expected;";
                break;
            case Expected::Kind::Prefix:
                if (outcome.lastError != expected.error) problems << " error " << outcome.lastError << ", expected " << expected.error << ";";
                if (expected.bytes.compare(0, got.size(), got) != 0 || got.size() > expected.bytes.size()) problems << " delivered bytes are no prefix of the data;";
                if (got.compare(0, expected.leading.size(), expected.leading) != 0) problems << " the complete members before were not all delivered;";
                break;
            case Expected::Kind::Damaged:
                if (outcome.lastError != kNoError && outcome.lastError != kDataError && outcome.lastError != kBufferError) {
                    problems << " error " << outcome.lastError << " is not 0, -3 or -5;";
                }
                if (got.compare(0, expected.leading.size(), expected.leading) != 0) problems << " the complete members before were not all delivered;";
                if (outcome.lastError == kNoError && got != expected.bytes) problems << " a clean end with wrong data;";
                break;
            }

            const int32_t expectedPosition = outcome.lastError == kDataError || expected.passThroughFromStart
                                                 ? -1
                                                 : static_cast<int32_t>(got.size());
            if (outcome.position != expectedPosition) problems << " Position " << outcome.position << ", expected " << expectedPosition << ";";
            if ((outcome.lastError == kNoError || outcome.lastError == kBufferError) && !outcome.endOfFile) {
                problems << " EOF() false at the end of the source;";
            }
            zstream.Call("Close");
            const int32_t closed = zstream.Call("LastError").AsInteger();
            if (closed != outcome.lastError) problems << " Close left " << closed << ";";
        }
        return problems.str();
    }

    // Runs the cases, reporting each failing one and stopping after a few.
    template <typename MakeCase>
    void Sweep(const SweepStream& stream, std::size_t cases, MakeCase makeCase) {
        int failures = 0;
        for (std::size_t i = 0; i < cases && failures < 5; ++i) {
            std::string description;
            std::string source;
            Expected expected = makeCase(i, description, source);
            const std::string problems = RunCase(source, expected, i);
            if (!problems.empty()) {
                ++failures;
                ADD_FAILURE() << stream.name << ", " << description << ":" << problems;
            }
            EndCase(std::string(stream.name) + ", " + description);
        }
    }
};

TEST_F(CorruptionSweep, EveryTruncationEndsWithTheDataSoFarAndAnAllowedError) {
    for (const SweepStream& stream : SweepStreams()) {
        const std::string& bytes = stream.gzip.bytes;
        Sweep(stream, bytes.size(), [&](std::size_t length, std::string& description, std::string& source) {
            description = "cut to " + std::to_string(length) + " bytes";
            source = bytes.substr(0, length);
            return ForTruncation(stream.gzip, length);
        });
    }
}

TEST_F(CorruptionSweep, EveryBitFlipGivesAnAllowedOutcome) {
    for (const SweepStream& stream : SweepStreams()) {
        const std::string& bytes = stream.gzip.bytes;
        Sweep(stream, bytes.size() * 8, [&](std::size_t flip, std::string& description, std::string& source) {
            const std::size_t position = flip / 8;
            const int bit = static_cast<int>(flip % 8);
            description = "bit " + std::to_string(bit) + " of byte " + std::to_string(position) + " flipped";
            source = bytes;
            source[position] = static_cast<char>(static_cast<unsigned char>(source[position]) ^ (1u << bit));
            return ForBitFlip(stream.gzip, source, position, bit);
        });
    }
}

// The model above must itself be right about the intact streams.
TEST_F(CorruptionSweep, IntactStreamsReadBackWhole) {
    for (const SweepStream& stream : SweepStreams()) {
        const std::string problems = RunCase(stream.gzip.bytes, Expected::Exact(kNoError, stream.gzip.AllData()), 0);
        EXPECT_EQ(problems, "") << stream.name;
        EndCase(stream.name);
    }
}

}  // namespace
}  // namespace robustness
