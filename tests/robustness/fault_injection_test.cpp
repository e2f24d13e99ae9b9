// Sources and sinks that fail: a reader object and a writer object that fail
// at the k-th call for every k of a small stream, files that cannot be read
// or written, readers that give more than asked, and host objects that lack
// their routines. Each case ends with the error value that reading or writing
// defines for it, with nothing left alive in the host, and without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "temp_dir.h"

namespace robustness {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kFailed = -1;  // the source or the sink failed
constexpr int32_t kDataError = -3;

// ----- a reader that fails at one call ---------------------------------------

class FailingReader : public PluginTest {
protected:

    void SetUp() override {
        PluginTest::SetUp();
        AppendMember(gzip, MixedData(600, 5), HeaderKind::Plain);
    }

    // Reads the member with the k-th Read of the source failing.
    ReadOutcome ReadWithFailureAt(int call, bool keepBytes, int32_t count, int32_t& closed) {
        ReaderScript script;
        script.data = gzip.bytes;
        script.chunk = chunk;
        script.failAtCall = call;
        script.keepBytesOnFailure = keepBytes;
        ObjectRef reader = NewReader(script);
        ObjectRef zstream = NewZStreamReader(reader);
        EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0) << "call " << call;
        ReadOutcome outcome = ReadToEnd(zstream, count);
        zstream.Call("Close");
        closed = zstream.Call("LastError").AsInteger();
        return outcome;
    }

    // Reads needed to deliver the whole source; one more finds its end.
    int DeliveringCalls() const { return static_cast<int>((gzip.bytes.size() + chunk - 1) / chunk); }

    GzipData gzip;
    std::size_t chunk = 16;  // bytes per Read of the source
};

// With room for everything in each Read, the failing call is met exactly when
// the byte at its offset is needed: inside the header or the deflate data the
// source failure stands (-1); inside the stored CRC the missing check value
// makes it a data error (-3); after the CRC every byte has been delivered and
// the failure still stands. Reads of 3 bytes make sure that some failure
// falls inside the CRC.
TEST_F(FailingReader, AFailureAtEachCallEndsInTheSourceOrDataError) {
    const MemberLayout& member = gzip.members[0];
    int failuresInTheCrc = 0;
    for (const std::size_t size : {std::size_t{16}, std::size_t{3}}) {
        chunk = size;
        for (int call = 1; call <= DeliveringCalls() + 2; ++call) {
            SCOPED_TRACE("Read " + std::to_string(call) + " of " + std::to_string(size) + " bytes fails");
            int32_t closed = 0;
            const ReadOutcome outcome = ReadWithFailureAt(call, false, 100000, closed);
            const std::size_t offset = std::min(static_cast<std::size_t>(call - 1) * chunk, gzip.bytes.size());
            if (call > DeliveringCalls() + 1) {
                // The end was found before that call was ever made.
                EXPECT_EQ(outcome.lastError, 0);
                EXPECT_EQ(outcome.delivered, member.data);
                EXPECT_EQ(outcome.position, static_cast<int32_t>(member.data.size()));
            } else if (offset >= member.crcStart && offset < member.crcStart + 4) {
                ++failuresInTheCrc;
                EXPECT_EQ(outcome.lastError, kDataError);
                EXPECT_EQ(outcome.delivered, member.data);
                EXPECT_EQ(outcome.position, -1);
            } else {
                EXPECT_EQ(outcome.lastError, kFailed);
                EXPECT_EQ(member.data.compare(0, outcome.delivered.size(), outcome.delivered), 0) << "not a prefix";
                if (offset >= member.crcStart + 4) {
                    EXPECT_EQ(outcome.delivered, member.data);
                }
                EXPECT_EQ(outcome.position, -1);
            }
            EXPECT_EQ(closed, outcome.lastError);
            EndCase("Read " + std::to_string(call) + " fails");
        }
    }
    EXPECT_GT(failuresInTheCrc, 0);
}

// With small Reads the failure may be met before inflate has handed out what
// it holds; the outcome is still a prefix and one of the two errors.
TEST_F(FailingReader, AFailureAtEachCallDuringSmallReadsGivesAPrefix) {
    const std::string& data = gzip.members[0].data;
    for (int call = 1; call <= DeliveringCalls() + 1; ++call) {
        SCOPED_TRACE("Read " + std::to_string(call) + " fails");
        int32_t closed = 0;
        const ReadOutcome outcome = ReadWithFailureAt(call, false, 7, closed);
        EXPECT_TRUE(outcome.lastError == kFailed || outcome.lastError == kDataError) << outcome.lastError;
        EXPECT_EQ(data.compare(0, outcome.delivered.size(), outcome.delivered), 0) << "not a prefix";
        EXPECT_FALSE(outcome.overlong);
        EXPECT_EQ(closed, outcome.lastError);
        EndCase("Read " + std::to_string(call) + " fails");
    }
}

// An error reported together with bytes is no failure of that call.
TEST_F(FailingReader, AnErrorThatComesWithBytesIsIgnored) {
    for (int call = 1; call <= DeliveringCalls(); ++call) {
        SCOPED_TRACE("Read " + std::to_string(call) + " reports an error with its bytes");
        int32_t closed = 0;
        const ReadOutcome outcome = ReadWithFailureAt(call, true, 100, closed);
        EXPECT_EQ(outcome.lastError, 0);
        EXPECT_EQ(outcome.delivered, gzip.members[0].data);
        EXPECT_EQ(closed, 0);
        EndCase("Read " + std::to_string(call));
    }
}

// ----- a writer that fails at one call ---------------------------------------

class FailingWriter : public PluginTest {
protected:
    static constexpr int kWrites = 4;
    static constexpr std::size_t kPiece = 10000;

    void SetUp() override {
        PluginTest::SetUp();
        data = NoiseData(kWrites * kPiece, 9);
    }

    struct Written {
        std::vector<int32_t> writeErrors;  // LastError after each Write
        int32_t closed = 0;                // LastError after Close
        int32_t uncompressedSize = 0;      // UncompressedSize after Close
        WriterScript log;
    };

    // Writes `data` in kWrites pieces and closes, the writer failing as told.
    Written WriteAll(int failAtCall, bool failFromThenOn) {
        WriterScript script;
        script.failAtCall = failAtCall;
        script.failFromThenOn = failFromThenOn;
        script.phase = "construct";
        ObjectRef writer = NewWriter(script);
        Written written;
        {
            ObjectRef zstream = NewZStreamWriter(writer);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            for (int i = 0; i < kWrites; ++i) {
                WriterOf(writer).phase = "write " + std::to_string(i);
                zstream.Call("Write", data.substr(static_cast<std::size_t>(i) * kPiece, kPiece));
                written.writeErrors.push_back(zstream.Call("LastError").AsInteger());
            }
            WriterOf(writer).phase = "close";
            zstream.Call("Close");
            written.closed = zstream.Call("LastError").AsInteger();
            written.uncompressedSize = zstream.Get("UncompressedSize").AsInteger();
        }
        written.log = WriterOf(writer);
        return written;
    }

    // The Write a phase names, or -1 outside the Writes.
    static int WriteIndex(const std::string& phase) {
        return phase.rfind("write ", 0) == 0 ? std::stoi(phase.substr(6)) : -1;
    }

    std::string data;
};

// The calls of a clean run tell what each call carries: the header at
// construction, full output buffers during the Writes, and at Close the full
// flush, the final block, the CRC-32 and the length (the last three calls).
TEST_F(FailingWriter, AFailureAtEachCallEndsInTheDefinedErrorValues) {
    const Written clean = WriteAll(0, false);
    ASSERT_EQ(clean.closed, 0);
    ASSERT_EQ(InflateGzip(clean.log.bytes).bytes, data);
    const std::vector<WriterScript::Call>& calls = clean.log.calls;
    const int callCount = static_cast<int>(calls.size());
    ASSERT_GE(callCount, 7);
    EXPECT_EQ(calls.front().size, 10u);
    EXPECT_EQ(calls[calls.size() - 3].size, 2u);
    EXPECT_EQ(calls[calls.size() - 2].size, 4u);
    EXPECT_EQ(calls.back().size, 4u);
    EXPECT_EQ(calls[1].size, 16384u);
    EXPECT_GE(WriteIndex(calls[1].phase), 0);  // a full buffer goes out during a Write
    EndCase("clean run");

    for (bool fromThenOn : {false, true}) {
        for (int call = 1; call <= callCount; ++call) {
            const std::string phase = calls[static_cast<std::size_t>(call - 1)].phase;
            const std::string context = "call " + std::to_string(call) + " (" + phase + ")" +
                                        (fromThenOn ? " and every later call fail" : " fails once");
            SCOPED_TRACE(context);
            const Written got = WriteAll(call, fromThenOn);
            const bool inFinish = call > callCount - 3;  // the final block or the trailer

            // A Write comes back short when a hand-over during it fails. A
            // full buffer that could not be handed over stays full, so once the
            // sink keeps failing every later Write is short too. Behind a
            // failed header nothing is handed over at all, as if it did.
            const bool sinkLost = fromThenOn || phase == "construct";
            std::vector<int32_t> expectedErrors(kWrites, 0);
            for (int c = call; c <= (sinkLost ? callCount : call); ++c) {
                const int index = WriteIndex(calls[static_cast<std::size_t>(c - 1)].phase);
                if (index < 0) continue;
                for (int i = index; i < (sinkLost ? kWrites : index + 1); ++i) expectedErrors[static_cast<std::size_t>(i)] = 1;
                break;
            }
            EXPECT_EQ(got.writeErrors, expectedErrors);

            if (fromThenOn) {
                EXPECT_EQ(got.closed, kFailed);
            } else if (phase == "construct") {
                // A member without its header is lost: nothing follows the
                // failed header, the close fails and keeps no sizes.
                EXPECT_EQ(got.closed, kFailed);
                EXPECT_EQ(got.log.calls.size(), 1u);
                EXPECT_EQ(got.uncompressedSize, 0);
            } else if (phase == "close" && !inFinish) {
                // The flush's bytes are offered again by the finish.
                EXPECT_EQ(got.closed, 0);
                const Inflated member = InflateGzip(got.log.bytes);
                EXPECT_TRUE(member.complete);
                EXPECT_EQ(member.bytes, data);
                EXPECT_EQ(got.uncompressedSize, static_cast<int32_t>(data.size()));
            } else if (phase == "close") {
                EXPECT_EQ(got.closed, kFailed);
                // A failed final block stores nothing; a failed trailer comes after the sizes were kept.
                const bool finalBlock = call == callCount - 2;
                EXPECT_EQ(got.uncompressedSize, finalBlock ? 0 : static_cast<int32_t>(data.size()));
                EXPECT_FALSE(InflateGzip(got.log.bytes).complete);
            } else {
                // A hand-over during a Write: the bytes that Write did not take
                // are lost, while the CRC covers them, so the member fails its check.
                EXPECT_EQ(got.closed, 0);
                EXPECT_FALSE(InflateGzip(got.log.bytes).complete);
            }
            EndCase(context);
        }
    }
}

// A sink that fails during the zero fill of a forward seek: the seek reports
// the failure.
TEST_F(FailingWriter, ASinkFailingDuringTheZeroFillFailsTheSeek) {
    WriterScript script;
    script.failAtCall = 2;  // the first full buffer; call 1 is the header
    ObjectRef writer = NewWriter(script);
    {
        ObjectRef zstream = NewZStreamWriter(writer);
        // Noise that deflate holds back until the zeros push it out.
        zstream.Call("Write", NoiseData(20000, 4));
        ASSERT_EQ(zstream.Call("LastError").AsInteger(), 0);
        ASSERT_EQ(WriterOf(writer).calls.size(), 1u);
        zstream.Call("Seek", 100000, true);
        ASSERT_EQ(WriterOf(writer).calls.size(), 2u) << "the failing hand-over happens during the seek";
        EXPECT_EQ(zstream.Call("LastError").AsInteger(), -1);
    }
}

// ----- files ------------------------------------------------------------------

class FailingFiles : public PluginTest {
protected:
    ObjectRef Construct(const char* className, const char* declaration, const std::string& path) {
        ObjectRef item = host().NewFolderItem(path);
        ObjectRef object = host().New(className);
        object.CallDeclared(declaration, item);
        return object;
    }

    test_support::TempDir temp{"tarn-robustness-"};
    const fs::path directory = temp.Path();
};

constexpr const char* kReaderFromFile = "Constructor(src as FolderItem)";
constexpr const char* kWriterToFile = "Constructor(dst as FolderItem)";

// A sink that is full: a Write that has to hand a buffer over comes back
// short, and Close reports the failure whether it meets it in the final
// drain or only when the file is closed.
TEST_F(FailingFiles, AFullDeviceMakesWritesShortAndCloseFail) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    {
        ObjectRef writer = Construct("ZStreamWriter", kWriterToFile, "/dev/full");
        ASSERT_EQ(writer.Call("LastError").AsInteger(), 0);
        writer.Call("Write", NoiseData(200000, 3));  // several full buffers
        EXPECT_EQ(writer.Call("LastError").AsInteger(), 1);
        writer.Call("Close");
        EXPECT_EQ(writer.Call("LastError").AsInteger(), kFailed);
    }
    {
        ObjectRef writer = Construct("ZStreamWriter", kWriterToFile, "/dev/full");
        writer.Call("Write", "abc");
        EXPECT_EQ(writer.Call("LastError").AsInteger(), 0);  // still in the file's buffer
        writer.Call("Close");
        EXPECT_EQ(writer.Call("LastError").AsInteger(), kFailed);
    }
}

// A directory as a source: either it cannot be opened at all (error value 1)
// or it opens and its first read fails (-1); it never reads as empty data.
TEST_F(FailingFiles, ADirectoryAsASourceFailsAtOpenOrAtTheFirstRead) {
    ObjectRef reader = Construct("ZStreamReader", kReaderFromFile, directory.string());
    const int32_t constructed = reader.Call("LastError").AsInteger();
    if (constructed == 1) {
        EXPECT_TRUE(reader.Call("Read", 100).IsNil());
        EXPECT_EQ(reader.Call("LastError").AsInteger(), 1);
        return;
    }
    ASSERT_EQ(constructed, 0);
    EXPECT_EQ(reader.Call("Read", 100).AsString().Length(), 0);
    EXPECT_EQ(reader.Call("LastError").AsInteger(), kFailed);
    EXPECT_EQ(reader.Get("Position").AsInteger(), -1);
    reader.Call("Close");
    EXPECT_EQ(reader.Call("LastError").AsInteger(), kFailed);
}

TEST_F(FailingFiles, PlacesThatCannotBeOpenedLeaveErrorValueOne) {
    struct Case {
        const char* className;
        const char* declaration;
        fs::path path;
    };
    const Case cases[] = {
        {"ZStreamWriter", kWriterToFile, directory},
        {"ZStreamWriter", kWriterToFile, directory / "missing" / "out.gz"},
        {"ZStreamReader", kReaderFromFile, directory / "missing.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        {
            ObjectRef object = Construct(c.className, c.declaration, c.path.string());
            EXPECT_EQ(object.Call("LastError").AsInteger(), 1);
            object.Call("Close");
            EXPECT_EQ(object.Call("LastError").AsInteger(), 1);  // nothing to close
        }
        EndCase(c.path.string());
    }
}

// ----- host objects that misbehave -------------------------------------------

class MisbehavingObjects : public PluginTest {};

// A reader that gives more than it is asked for loses no byte: what it gave
// beyond the count is served before it is asked again, over gzip data and
// over data that passes through alike.
TEST_F(MisbehavingObjects, AReaderGivingMoreThanAskedLosesNothing) {
    GzipData gzip;
    AppendMember(gzip, MixedData(60000, 6), HeaderKind::Plain);
    const std::string plain = "plain " + MixedData(30000, 7);
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const Case cases[] = {{"gzip", gzip.bytes, gzip.AllData()}, {"pass-through", plain, plain}};
    for (const Case& c : cases) {
        for (const std::size_t extra : {std::size_t{1}, std::size_t{100}, std::size_t{20000}}) {
            const std::string context = std::string(c.name) + ", " + std::to_string(extra) + " bytes extra";
            SCOPED_TRACE(context);
            {
                ReaderScript script;
                script.data = c.source;
                script.extraBytes = extra;
                ObjectRef reader = NewReader(script);
                ObjectRef zstream = NewZStreamReader(reader);
                const ReadOutcome outcome = ReadToEnd(zstream, 1000);
                EXPECT_EQ(outcome.lastError, 0);
                EXPECT_TRUE(outcome.delivered == c.expected) << outcome.delivered.size() << " bytes delivered";
                EXPECT_FALSE(outcome.overlong);
                EXPECT_EQ(zstream.Get("CompressedBytesRead").AsInteger(), static_cast<int32_t>(c.source.size()));
            }
            EndCase(context);
        }
    }
}

// The bytes kept from a long String are released with the stream, whether
// the stream is closed or destroyed while they wait.
TEST_F(MisbehavingObjects, BytesKeptFromALongStringAreReleasedWithTheStream) {
    GzipData gzip;
    AppendMember(gzip, NoiseData(50000, 8), HeaderKind::Plain);
    for (const bool close : {true, false}) {
        {
            ReaderScript script;
            script.data = gzip.bytes;
            script.extraBytes = gzip.bytes.size();
            ObjectRef reader = NewReader(script);
            ObjectRef zstream = NewZStreamReader(reader);
            EXPECT_EQ(zstream.Get("CompressedBytesRead").AsInteger(), 16384);
            if (close) zstream.Call("Close");
        }
        EndCase(close ? "closed" : "destroyed");
    }
}

// Objects that claim an interface but lack the routines it needs: no missing
// routine is ever called, and the stream does not open.
TEST_F(MisbehavingObjects, ObjectsWithoutTheirRoutinesLeaveErrorValueOne) {
    host().DefineClass("ReaderWithoutRead", "IBinaryStreamReader").Method("LastError() as Integer", [] { return 0; });
    host().DefineClass("ReaderWithoutLastError", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String", [](int32_t) { return std::string("\x1F\x8B"); });
    host().DefineClass("WriterWithoutWrite", "IBinaryStreamWriter").Method("LastError() as Integer", [] { return 0; });
    for (const char* className : {"ReaderWithoutRead", "ReaderWithoutLastError"}) {
        {
            ObjectRef reader = host().New(className);
            ObjectRef zstream = NewZStreamReader(reader);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 1) << className;
            EXPECT_TRUE(zstream.Call("Read", 10).IsNil());
        }
        EndCase(className);
    }
    {
        ObjectRef writer = host().New("WriterWithoutWrite");
        ObjectRef zstream = NewZStreamWriter(writer);
        EXPECT_EQ(zstream.Call("LastError").AsInteger(), 1);
        zstream.Call("Write", "data");
        EXPECT_EQ(zstream.Call("LastError").AsInteger(), 1);
    }
    EndCase("WriterWithoutWrite");
}

// A reader that reports an error on its very first Read, with nothing: the
// stream opens, and reading reports the source failure rather than an empty
// source; the low 16 bits of the reader's value are what count.
TEST_F(MisbehavingObjects, AReaderFailingAtOnceReadsAsAFailedSource) {
    for (const int32_t error : {1, -1, 0x7FFF0001}) {
        {
            ReaderScript script;
            script.data = MixedData(100, 1);
            script.failAtCall = 1;
            script.failError = error;
            ObjectRef reader = NewReader(script);
            ObjectRef zstream = NewZStreamReader(reader);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            const ReadOutcome outcome = ReadToEnd(zstream, 100);
            EXPECT_EQ(outcome.delivered, "");
            EXPECT_EQ(outcome.lastError, kFailed) << error;
        }
        EndCase(std::to_string(error));
    }
}

}  // namespace
}  // namespace robustness
