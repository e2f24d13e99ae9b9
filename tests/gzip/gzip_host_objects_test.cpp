// The read and write procedures over host objects of the stand-in host: real
// Strings with their reference counts, routines found through the host's own
// interface look-up, and the host's accounting checked at the end of every
// test (a String leaked or released once too often fails it).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gzip_stream.h"
#include "host_callbacks.h"
#include "testing/host_test.h"

namespace {

using standin::ObjectRef;
using standin::Self;

// What one Read of the scripted reader answers.
enum class Given { Text, NullString, EmptyString, WithoutText };
struct ReadAnswer {
    std::string text;              // the String's bytes when it is Text
    int32_t lastError = 0;         // what LastError answers after this Read
    Given given = Given::Text;     // instead: the null String, a real String of length 0, or the text's length without its address
};

struct StreamCloser {
    void operator()(GzipStream* stream) const { GzipStreamFree(stream); }
};
using StreamHandle = std::unique_ptr<GzipStream, StreamCloser>;

class GzipHostObjects : public standin::testing::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host().Load(TARN_VOSK_STREAMS_PATH);
        // The layer's callback table is this program's own copy: it gets the
        // host's resolver as the plug-in's entry would give it.
        host::callbacks = host::HostCallbacks{};
        host::callbacks.resolver = standin::Host::Resolver();
        host::ResolveEagerCallbacks();
        DefineObjectClasses();
    }

    void TearDown() override {
        host::callbacks = host::HostCallbacks{};
        HostTest::TearDown();
    }

    // A read stream over a new reader. The open's header check finds the
    // script empty (a null String), so every later answer is the test's own.
    StreamHandle OpenReader(ObjectRef& reader) {
        reader = host().New("ScriptedReader");
        StreamHandle stream(
            GzipStreamOpen("", "rb", nullptr, reader.Handle(), "IBinaryStreamReader", nullptr, nullptr, true));
        EXPECT_NE(stream, nullptr);
        if (stream != nullptr) {
            EXPECT_EQ(stream->readerTotal, 0);
        }
        readRequests.clear();
        lastErrorCalls = 0;
        return stream;
    }

    // A write stream over a new writer with the routines the object's
    // construction would look up.
    StreamHandle OpenWriter(ObjectRef& writer, bool includeHeader) {
        writer = host().New("ScriptedWriter");
        auto write = reinterpret_cast<WriterWriteRoutine>(
            host::GetInterfaceRoutine(writer.Handle(), "IBinaryStreamWriter", "Write"));
        auto lastError = reinterpret_cast<LastErrorRoutine>(
            host::GetInterfaceRoutine(writer.Handle(), "IBinaryStreamWriter", "LastError"));
        EXPECT_NE(write, nullptr);
        EXPECT_NE(lastError, nullptr);
        return StreamHandle(
            GzipStreamOpen("", "wb", writer.Handle(), nullptr, nullptr, write, lastError, includeHeader));
    }

    std::deque<ReadAnswer> answers;      // consumed one per Read; empty: null String, no error
    std::vector<int32_t> readRequests;   // the count of every Read
    int lastErrorCalls = 0;
    int32_t readerError = 0;

    std::vector<std::string> writes;     // the bytes of every Write
    std::vector<int> failingWrites;      // 1-based Writes after which LastError answers 1
    int failFromWrite = 0;               // from this 1-based Write on every Write fails; 0: never
    int32_t writerError = 0;

private:
    void DefineObjectClasses() {
        host().DefineClass("ScriptedReader", "IBinaryStreamReader")
            .Method("Read(count as Integer) as String",
                    [this](int32_t count) -> HostString {
                        readRequests.push_back(count);
                        if (answers.empty()) {
                            readerError = 0;
                            return nullptr;
                        }
                        const ReadAnswer answer = answers.front();
                        answers.pop_front();
                        readerError = answer.lastError;
                        if (answer.given == Given::EmptyString) return host().NewEmptyString().Detach();
                        if (answer.given == Given::NullString) return nullptr;
                        if (answer.given == Given::WithoutText) {
                            return host().NewStringWithoutText(static_cast<int32_t>(answer.text.size())).Detach();
                        }
                        return host().NewString(answer.text).Detach();
                    })
            .Method("EOF() as Boolean", [this] { return answers.empty(); })
            .Method("LastError() as Integer", [this] {
                ++lastErrorCalls;
                return readerError;
            });
        host().DefineClass("ScriptedWriter", "IBinaryStreamWriter")
            .Method("Write(data as String)",
                    [this](std::string data) {
                        writes.push_back(std::move(data));
                        const int number = static_cast<int>(writes.size());
                        writerError = failFromWrite != 0 && number >= failFromWrite ? 1 : 0;
                        for (const int failing : failingWrites) {
                            if (failing == number) writerError = 1;
                        }
                    })
            .Method("LastError() as Integer", [this] { return writerError; });
    }
};

TEST_F(GzipHostObjects, ReaderStringsOfEveryLengthArePlacedUpToTheCountWanted) {
    struct Case {
        const char* name;
        ReadAnswer answer;
        std::string placed;  // what lands in the destination
    };
    const Case cases[] = {
        {"null String", {"", 0, Given::NullString}, ""},
        {"null String with an error", {"", 7, Given::NullString}, ""},
        {"empty String", {"", 4, Given::EmptyString}, ""},
        {"String without text", {"12345", 3, Given::WithoutText}, ""},
        {"short String", {"12345", 0, Given::Text}, "12345"},
        {"short String with an error", {"12345", 9, Given::Text}, "12345"},
        {"exactly the count", {"0123456789", 0, Given::Text}, "0123456789"},
        {"longer String", {"0123456789ABCDEF", 0, Given::Text}, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectRef reader;
        StreamHandle stream = OpenReader(reader);
        ASSERT_NE(stream, nullptr);
        answers = {c.answer};

        std::string destination(12, '#');
        int32_t count = 10;
        EXPECT_EQ(ReaderReadProc(*stream, reinterpret_cast<unsigned char*>(&destination[0]), count),
                  c.answer.lastError);
        EXPECT_EQ(count, static_cast<int32_t>(c.placed.size()));
        EXPECT_EQ(destination, c.placed + std::string(12 - c.placed.size(), '#')) << "padded or overrun";
        EXPECT_EQ(stream->readerTotal, count);
        EXPECT_EQ(readRequests, std::vector<int32_t>{10});
        EXPECT_EQ(lastErrorCalls, 1) << "LastError is asked right after every Read";

        stream.reset();
        reader.Reset();
        EXPECT_EQ(host().LiveStrings(), 0u) << "a reader's String was kept or not released";
    }
}

TEST_F(GzipHostObjects, SurplusOfALongStringIsServedBeforeTheReaderIsAskedAgain) {
    ObjectRef reader;
    StreamHandle stream = OpenReader(reader);
    ASSERT_NE(stream, nullptr);
    answers = {{"ABCDEFGHIJKLMNOPQRST"}, {"uv"}};

    std::string all;
    unsigned char destination[8];
    for (int call = 0; call < 4; ++call) {
        int32_t count = 8;
        EXPECT_EQ(ReaderReadProc(*stream, destination, count), 0);
        all.append(reinterpret_cast<const char*>(destination), static_cast<std::size_t>(count));
        if (call == 0) {
            EXPECT_EQ(host().LiveStrings(), 1u) << "the String with the surplus is held";
        }
    }
    EXPECT_EQ(all, "ABCDEFGHIJKLMNOPQRSTuv");
    EXPECT_EQ(readRequests, (std::vector<int32_t>{8, 8})) << "the reader was asked while bytes were held";
    EXPECT_EQ(stream->readerTotal, 22);
    EXPECT_EQ(host().LiveStrings(), 0u);

    // A surplus still held when the stream goes is released with it.
    answers = {{"0123456789"}};
    int32_t count = 4;
    ReaderReadProc(*stream, destination, count);
    EXPECT_EQ(host().LiveStrings(), 1u);
    stream.reset();
    EXPECT_EQ(host().LiveStrings(), 0u);
}

TEST_F(GzipHostObjects, ReaderErrorIsCutToItsLowSixteenBits) {
    const std::pair<int32_t, int16_t> cases[] = {
        {0x10001, 1}, {0x10000, 0}, {0x12345, 0x2345}, {-1, -1}, {0x8000, INT16_MIN},
    };
    for (const auto& [lastError, expected] : cases) {
        SCOPED_TRACE(lastError);
        ObjectRef reader;
        StreamHandle stream = OpenReader(reader);
        ASSERT_NE(stream, nullptr);
        answers = {{"", lastError, Given::NullString}};
        unsigned char destination[4];
        int32_t count = 4;
        EXPECT_EQ(ReaderReadProc(*stream, destination, count), expected);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(GzipHostObjects, ReaderTotalCountsEveryBytePlacedAcrossReads) {
    ObjectRef reader;
    StreamHandle stream = OpenReader(reader);
    ASSERT_NE(stream, nullptr);
    answers = {{std::string(20, 'a')}, {std::string(5, 'b'), 3}, {"", 2, Given::NullString}, {std::string(16384, 'c')}};
    std::vector<unsigned char> destination(static_cast<std::size_t>(kGzipBufferSize));
    std::vector<int32_t> counts;
    for (int call = 0; call < 4; ++call) {
        int32_t count = kGzipBufferSize;
        ReaderReadProc(*stream, destination.data(), count);
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{20, 5, 0, 16384}));
    EXPECT_EQ(stream->readerTotal, 20 + 5 + 16384);
    EXPECT_EQ(lastErrorCalls, 4);
}

TEST_F(GzipHostObjects, EachWriteIsOneStringWithExactlyTheBytes) {
    ObjectRef writer;
    StreamHandle stream = OpenWriter(writer, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(writes.empty()) << "no header without one";

    const std::string bytes("hello\0writer", 12);
    EXPECT_EQ(WriterWriteProc(*stream, reinterpret_cast<const unsigned char*>(bytes.data()), 12), 12);
    EXPECT_EQ(WriterWriteProc(*stream, reinterpret_cast<const unsigned char*>(bytes.data()), 5), 5);
    EXPECT_EQ(writes, (std::vector<std::string>{bytes, "hello"}));
    EXPECT_EQ(host().LiveStrings(), 0u) << "the String handed to Write was not released";
}

TEST_F(GzipHostObjects, AFailingWriterMakesAShortWriteAndCloseFails) {
    ObjectRef writer;
    StreamHandle stream = OpenWriter(writer, true);
    ASSERT_NE(stream, nullptr);
    failingWrites = {2};

    const unsigned char byte = 'x';
    EXPECT_EQ(WriterWriteProc(*stream, &byte, 1), 0) << "the writer's LastError reported the failure";
    EXPECT_EQ(WriterWriteProc(*stream, &byte, 1), 1) << "the next Write works again";

    // Through the layer, over a writer that fails from now on: the drain's
    // hand-over is short, and so is the close's finish, which stores nothing.
    failFromWrite = static_cast<int>(writes.size()) + 1;
    EXPECT_EQ(GzipStreamWrite(stream.get(), "abc", 3), 3);
    EXPECT_EQ(GzipStreamDrain(stream.get(), Z_FULL_FLUSH), -1);
    EXPECT_EQ(stream->status, -1);
    uint32_t crc = 0xDEADBEEF;
    EXPECT_EQ(GzipStreamClose(stream.release(), nullptr, nullptr, &crc), -1);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(host().LiveStrings(), 0u);
}

TEST_F(GzipHostObjects, AbcThroughAWriterIsHeaderFlushFinishAndTrailer) {
    ObjectRef writer;
    StreamHandle stream = OpenWriter(writer, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(GzipStreamWrite(stream.get(), "abc", 3), 3);
    // As the object's Close finishes a stream: a full flush, then the close.
    EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), 0);
    uint32_t uncompressed = 0;
    uint32_t compressed = 0;
    uint32_t crc = 0;
    EXPECT_EQ(GzipStreamClose(stream.release(), &uncompressed, &compressed, &crc), 0);

    std::vector<std::size_t> sizes;
    std::string all;
    for (const std::string& write : writes) {
        sizes.push_back(write.size());
        all += write;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 9, 2, 4, 4}));
    EXPECT_EQ(writes[0], std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10));
    EXPECT_EQ(writes[3], std::string("\xC2\x41\x24\x35", 4)) << "CRC-32 of abc";
    EXPECT_EQ(writes[4], std::string("\x03\x00\x00\x00", 4));
    EXPECT_EQ(uncompressed, 3u);
    EXPECT_EQ(crc, 0x352441C2u);

    // The bytes written are one gzip member that zlib reads back as "abc".
    z_stream inflater{};
    ASSERT_EQ(inflateInit2(&inflater, 16 + 15), Z_OK);
    std::string input = all;
    char output[16];
    inflater.next_in = reinterpret_cast<Bytef*>(&input[0]);
    inflater.avail_in = static_cast<uInt>(input.size());
    inflater.next_out = reinterpret_cast<Bytef*>(output);
    inflater.avail_out = sizeof output;
    EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(std::string(output, sizeof output - inflater.avail_out), "abc");
    inflateEnd(&inflater);
    EXPECT_EQ(host().LiveStrings(), 0u);
}

}  // namespace
