// Writing, flushing and closing, and what the sink receives.
#include <random>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

// Header the writer is expected to send at open. It differs from kPlainHeader only in its last
// byte, and the file tests compare a file's first 10 bytes with it.
const Bytes kHeader = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
// CRC the stream must hold once "abc" has been written; the close result and the trailer are
// checked against the same value.
const uint32_t kCrcOfAbc = 0x352441C2;

// A fixed-seed Mersenne Twister makes every run see the same bytes, each the low 8 bits of one
// generator output. Such noise barely compresses, and the buffer tests rely on that to fill the
// output buffer.
Bytes RandomBytes(std::size_t size, uint32_t seed = 7) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator() & 0xFF);
    return bytes;
}

// Gives the size of each recorded Write call in order, so a test can check how the output was
// split without comparing bytes.
std::vector<std::size_t> CallSizes(const FakeWriter& writer) {
    std::vector<std::size_t> sizes;
    for (const Bytes& call : writer.calls) sizes.push_back(call.size());
    return sizes;
}

// Reads the member back through the layer.
struct ReadBack {
    Bytes data;
    // Status the stream holds after its last read: Z_STREAM_END for a whole member, Z_DATA_ERROR
    // when the trailer check fails.
    int32_t status;
};
// Decompresses bytes through a reader stream. The braced initializer evaluates ReadAll before it
// reads status, so status is the value left by the final read.
ReadBack ReadMember(const Bytes& member) {
    FakeReader reader(member);
    StreamHandle stream = OpenReader(reader);
    ReadBack back{ReadAll(stream.get()), stream->status};
    return back;
}

using GzipWriteTest = HostTest;

TEST_F(GzipWriteTest, AbcMemberCallByCall) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(writer.calls, std::vector<Bytes>{kHeader}) << "the header goes out at open, in one call";

    EXPECT_EQ(GzipStreamWrite(stream.get(), "abc", 3), 3);
    EXPECT_EQ(writer.calls.size(), 1u) << "nothing goes out while the buffer has room";
    EXPECT_EQ(stream->crc, kCrcOfAbc);

    // The close adds four calls: the full flush's output, the finish's output, the CRC word and
    // the length word. The compressed size 11 is the 9 + 2 deflate bytes and leaves out the header
    // and trailer.
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    const std::vector<Bytes> expected = {
        kHeader,
        {0x4A, 0x4C, 0x4A, 0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF},
        {0x03, 0x00},
        {0xC2, 0x41, 0x24, 0x35},
        {0x03, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(writer.calls, expected);
    EXPECT_EQ(closed.uncompressedSize, 3u);
    EXPECT_EQ(closed.compressedSize, 11u);
    EXPECT_EQ(closed.crc, kCrcOfAbc);
    EXPECT_EQ(ReadMember(writer.output).data, ToBytes("abc"));
}

TEST_F(GzipWriteTest, AbcWithoutHeaderAndTrailer) {
    FakeWriter writer;
    // With includeHeader false nothing goes out at open, and the call sizes show that close adds
    // no trailer words either: only the 9-byte flush and the 2-byte finish.
    StreamHandle stream = OpenWriter(writer, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(writer.calls.empty());
    GzipStreamWrite(stream.get(), "abc", 3);
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    EXPECT_EQ(CallSizes(writer), (std::vector<std::size_t>{9, 2}));
    EXPECT_EQ(writer.output, (Bytes{0x4A, 0x4C, 0x4A, 0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}));
    EXPECT_EQ(closed.uncompressedSize, 3u);
    EXPECT_EQ(closed.compressedSize, 11u);
    EXPECT_EQ(closed.crc, kCrcOfAbc);
    // Raw deflate data never starts with 0x1F, so the layer passes it through.
    EXPECT_EQ(ReadMember(writer.output).data, writer.output);
}

TEST_F(GzipWriteTest, EmptyMember) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    // Closing with nothing written still sends a 5-byte flush block and a 2-byte finish, so the
    // compressed size is 7; the CRC and length in the trailer are zero.
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    const std::vector<Bytes> expected = {
        kHeader, {0x00, 0x00, 0x00, 0xFF, 0xFF}, {0x03, 0x00}, {0, 0, 0, 0}, {0, 0, 0, 0},
    };
    EXPECT_EQ(writer.calls, expected);
    EXPECT_EQ(closed.uncompressedSize, 0u);
    EXPECT_EQ(closed.compressedSize, 7u);
    EXPECT_EQ(closed.crc, 0u);
    // The empty member reads back as no data, yet the read reaches Z_STREAM_END, so its trailer is
    // accepted.
    const ReadBack back = ReadMember(writer.output);
    EXPECT_TRUE(back.data.empty());
    EXPECT_EQ(back.status, Z_STREAM_END);
}

TEST_F(GzipWriteTest, AnEmptyWriteHandsNothingOverAndKeepsTheCrc) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    GzipStreamWrite(stream.get(), "abc", 3);
    const int32_t status = stream->status;
    // A zero count returns 0 whether the pointer is null or not, and it leaves the CRC, the status
    // and the sink as they were.
    EXPECT_EQ(GzipStreamWrite(stream.get(), nullptr, 0), 0);
    EXPECT_EQ(GzipStreamWrite(stream.get(), "x", 0), 0);
    EXPECT_EQ(stream->crc, kCrcOfAbc);
    EXPECT_EQ(stream->status, status);
    EXPECT_EQ(writer.calls.size(), 1u);
}

TEST_F(GzipWriteTest, NullAndReadStreamsAreRefused) {
    // A null stream gets Z_STREAM_ERROR from all four entry points.
    EXPECT_EQ(GzipStreamWrite(nullptr, "a", 1), Z_STREAM_ERROR);
    EXPECT_EQ(GzipStreamDrain(nullptr, Z_FULL_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(GzipStreamFlush(nullptr, Z_FULL_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(GzipStreamClose(nullptr, nullptr, nullptr, nullptr), Z_STREAM_ERROR);

    FakeReader reader(Member(ToBytes("abc")));
    StreamHandle stream = OpenReader(reader);
    // This snapshot shows that the refused calls fed nothing into the read side's zstream.
    const uLong totalIn = stream->zstream.total_in;
    EXPECT_EQ(GzipStreamWrite(stream.get(), "a", 1), Z_STREAM_ERROR);
    EXPECT_EQ(GzipStreamDrain(stream.get(), Z_FULL_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(stream->status, Z_OK);
    EXPECT_EQ(stream->zstream.total_in, totalIn);
    // Reading still gives the whole member after the refused calls.
    EXPECT_EQ(ReadAll(stream.get()), ToBytes("abc"));
}

TEST_F(GzipWriteTest, AFullBufferGoesOutOnlyWhenMoreInputWaits) {
    const Bytes data = RandomBytes(200000);
    for (const bool byDrain : {false, true}) {
        SCOPED_TRACE(byDrain ? "drained" : "written");
        FakeWriter writer;
        // No header is sent, so any recorded call must come from a buffer hand-over.
        StreamHandle stream = OpenWriter(writer, false);
        std::size_t offset = 0;
        // Offers single bytes until the output buffer has no room left. Random input keeps the
        // compressed output growing, so the buffer fills before the data runs out.
        while (offset < data.size() && stream->zstream.avail_out != 0) {
            ASSERT_EQ(GzipStreamWrite(stream.get(), &data[offset++], 1), 1);
        }
        ASSERT_EQ(stream->zstream.avail_out, 0u) << "the buffer never filled exactly";
        EXPECT_TRUE(writer.calls.empty()) << "a full buffer went out with no input waiting";

        // Either a flush or one more byte of input pushes the full buffer out, and the first call
        // must carry exactly kGzipBufferSize bytes.
        if (byDrain) {
            EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), Z_OK);
            ASSERT_GE(writer.calls.size(), 1u);
        } else {
            EXPECT_EQ(GzipStreamWrite(stream.get(), &data[offset++], 1), 1);
            ASSERT_EQ(writer.calls.size(), 1u);
        }
        EXPECT_EQ(writer.calls[0].size(), static_cast<std::size_t>(kGzipBufferSize));
    }
}

TEST_F(GzipWriteTest, LargeDataGoesOutInWholeBuffers) {
    // 400000 bytes, part compressible and part noise, so the output spans many buffers.
    const Bytes data = Concat({MixedData(300000), RandomBytes(100000)});
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    ASSERT_EQ(GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    const std::size_t duringWrites = writer.calls.size();
    ASSERT_GT(duringWrites, 2u);
    // Call 0 is the header. Every call made during the Write must be a whole buffer, and anything
    // left over waits for the close.
    for (std::size_t call = 1; call < duringWrites; ++call) {
        EXPECT_EQ(writer.calls[call].size(), static_cast<std::size_t>(kGzipBufferSize)) << "call " << call;
    }
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    EXPECT_EQ(closed.uncompressedSize, data.size());
    // The compressed size leaves out the 10-byte header and the 8-byte trailer, hence the 18.
    EXPECT_EQ(closed.compressedSize, writer.output.size() - 18);
    EXPECT_EQ(closed.crc, Crc32(data));
    const ReadBack back = ReadMember(writer.output);
    EXPECT_EQ(back.data, data);
    EXPECT_EQ(back.status, Z_STREAM_END);
}

TEST_F(GzipWriteTest, ASecondFlushWithNothingNewHandsNothingOver) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    GzipStreamWrite(stream.get(), "abc", 3);
    EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), Z_OK);
    const std::size_t calls = writer.calls.size();
    // A second flush with no new input makes no call and keeps the status at Z_OK.
    EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(writer.calls.size(), calls);
    EXPECT_EQ(stream->status, Z_OK);
    // Writing goes on after a flush.
    GzipStreamWrite(stream.get(), "def", 3);
    EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    EXPECT_EQ(ReadMember(writer.output).data, ToBytes("abcdef"));
}

TEST_F(GzipWriteTest, ASinkThatKeepsFailing) {
    const Bytes data = RandomBytes(100000);
    FakeWriter writer;
    writer.failFromCall = 2;  // the header goes out, nothing after it
    StreamHandle stream = OpenWriter(writer);
    // Once the sink fails, Write returns fewer bytes than it was offered and sets the status to
    // Z_ERRNO.
    const int32_t taken = GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_LT(taken, static_cast<int32_t>(data.size()));
    EXPECT_EQ(stream->status, Z_ERRNO);
    EXPECT_EQ(stream->crc, Crc32(data)) << "the CRC covers every byte offered";

    const std::size_t callsBeforeClose = writer.calls.size();
    // A failed member's close returns Z_ERRNO and stores no values, so the 0xDEADBEEF defaults of
    // ClosedMember must survive.
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_ERRNO);
    EXPECT_EQ(closed.uncompressedSize, 0xDEADBEEFu) << "values stored for a failed member";
    EXPECT_EQ(closed.compressedSize, 0xDEADBEEFu);
    EXPECT_EQ(closed.crc, 0xDEADBEEFu);
    // No call made during the close may be 4 bytes long, the size of each trailer word.
    for (std::size_t call = callsBeforeClose; call < writer.calls.size(); ++call) {
        EXPECT_NE(writer.calls[call].size(), 4u) << "a trailer word was written";
    }
}

TEST_F(GzipWriteTest, ASinkThatFailsOnceLeavesAMemberThatFailsItsCrc) {
    // More than the compressor's window takes in before it has output to hand over.
    const Bytes first = RandomBytes(200000, 1);
    const Bytes second = MixedData(20000, 2);
    FakeWriter writer;
    writer.failingCalls = {2};  // the first hand-over of a full buffer
    StreamHandle stream = OpenWriter(writer);
    // The failed hand-over cuts the first Write short, but only after some input was taken.
    const int32_t taken = GzipStreamWrite(stream.get(), first.data(), static_cast<uint32_t>(first.size()));
    ASSERT_LT(taken, static_cast<int32_t>(first.size()));
    ASSERT_GT(taken, 0);
    // After its single failure the sink works again, so the second Write is taken whole.
    EXPECT_EQ(GzipStreamWrite(stream.get(), second.data(), static_cast<uint32_t>(second.size())),
              static_cast<int32_t>(second.size()));
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    // The uncompressed size counts only the bytes taken, while the CRC covers all of first; the
    // read back exposes that mismatch.
    EXPECT_EQ(closed.uncompressedSize, static_cast<uint32_t>(taken) + second.size());
    EXPECT_EQ(closed.crc, Crc32(Concat({first, second})));

    // The buffer that failed went out again, so the deflate data is whole;
    // only the bytes never taken in are missing, and the CRC shows it.
    const ReadBack back = ReadMember(writer.output);
    EXPECT_EQ(back.data, Concat({Bytes(first.begin(), first.begin() + taken), second}));
    // The data comes back as taken, and the trailer check then fails with Z_DATA_ERROR.
    EXPECT_EQ(back.status, Z_DATA_ERROR);
}

TEST_F(GzipWriteTest, AShortTrailerWriteFailsTheClose) {
    // Calls: header, full flush, finish, CRC word, length word.
    for (const int failing : {4, 5}) {
        SCOPED_TRACE(failing == 4 ? "CRC word" : "length word");
        FakeWriter writer;
        writer.failingCalls = {failing};
        // The failing call is the CRC word (call 4) or the length word (call 5).
        StreamHandle stream = OpenWriter(writer);
        GzipStreamWrite(stream.get(), "abc", 3);
        const ClosedMember closed = FlushAndClose(stream);
        EXPECT_EQ(closed.result, Z_ERRNO);
        // A failed CRC word is still followed by the length word, so both cases make five calls.
        EXPECT_EQ(writer.calls.size(), 5u);
        // The finish succeeded, so the values were stored before the trailer.
        EXPECT_EQ(closed.uncompressedSize, 3u);
        EXPECT_EQ(closed.compressedSize, 11u);
        EXPECT_EQ(closed.crc, kCrcOfAbc);
    }
}

TEST_F(GzipWriteTest, AFailedHeaderWriteLosesTheMember) {
    // The open goes through; behind the lost header nothing more goes to the
    // sink, so the first hand-over comes back short, and the close fails.
    struct Case {
        const char* name;
        Bytes data;
        bool writeShort;  // the data fills the output buffer, so Write hands over
    };
    const Case cases[] = {
        {"a small write", ToBytes("abc"), false},
        {"a write that hands over", RandomBytes(100000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWriter writer;
        // Call 1 is the header sent during the open.
        writer.failingCalls = {1};
        StreamHandle stream = OpenWriter(writer);
        ASSERT_NE(stream, nullptr);
        // The open itself reports no error, even though the header was lost.
        EXPECT_EQ(stream->status, Z_OK);
        const int32_t count = static_cast<int32_t>(c.data.size());
        const int32_t taken = GzipStreamWrite(stream.get(), c.data.data(), static_cast<uint32_t>(count));
        // Only a write big enough to hand a buffer over sees the failure at once; the small write
        // is buffered and looks whole.
        if (c.writeShort) {
            EXPECT_LT(taken, count);
            EXPECT_EQ(stream->status, Z_ERRNO);
        } else {
            EXPECT_EQ(taken, count);
        }
        const ClosedMember closed = FlushAndClose(stream);
        EXPECT_EQ(closed.result, Z_ERRNO);
        EXPECT_EQ(closed.uncompressedSize, 0xDEADBEEFu) << "values stored for a lost member";
        EXPECT_EQ(closed.crc, 0xDEADBEEFu);
        // Only the failed header attempt is recorded; every later hand-over and the trailer are
        // held back.
        EXPECT_EQ(writer.calls.size(), 1u) << "bytes went out behind the lost header";
    }
}

TEST_F(GzipWriteTest, TheTrailerCarriesTheLengthModuloTwoToThe32) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    stream->zstream.total_in = 0xFFFFFFFFu;  // as if 4 GiB less a byte had gone in
    EXPECT_EQ(GzipStreamWrite(stream.get(), "abcdef", 6), 6);
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    // 0xFFFFFFFF plus 6 is 2^32 + 5, so the stored length wraps to 5. The last 8 bytes must hold
    // the CRC of "abcdef" and that 5.
    EXPECT_EQ(closed.uncompressedSize, 5u);
    EXPECT_EQ(Bytes(writer.output.end() - 8, writer.output.end()), Trailer(Crc32(ToBytes("abcdef")), 5));
}

TEST_F(GzipWriteTest, AFlushedFileHoldsTheBytesBeforeClose) {
    TempDir dir;
    // A real file opened through OpenFile with mode "wb".
    StreamHandle stream = OpenFile(dir.File("flushed.gz"), "wb");
    ASSERT_NE(stream, nullptr);
    GzipStreamWrite(stream.get(), "abc", 3);
    EXPECT_EQ(GzipStreamFlush(stream.get(), Z_FULL_FLUSH), Z_OK);
    // The flush must already have put the header and the 9 flushed bytes on disk, before the
    // close.
    EXPECT_EQ(ReadFile(dir.File("flushed.gz")),
              Concat({kHeader, {0x4A, 0x4C, 0x4A, 0x06, 0x00, 0x00, 0x00, 0xFF, 0xFF}}));
    EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    // 29 = 10 header + 9 flush + 2 finish + 4 CRC + 4 length.
    EXPECT_EQ(ReadFile(dir.File("flushed.gz")).size(), 29u);
}

TEST_F(GzipWriteTest, AWriterWithoutLastErrorIsTakenAtItsWord) {
    FakeWriter writer;
    // Every Write fails, the header's included.
    writer.failFromCall = 1;
    // With reportFailures false, LastError is not consulted.
    StreamHandle stream = OpenWriter(writer, true, false);
    const Bytes data = RandomBytes(50000);
    // Every byte counts as taken and the close returns Z_OK, yet the output is empty because each
    // failing Write kept nothing.
    EXPECT_EQ(GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    EXPECT_TRUE(writer.output.empty());
}

#ifdef __linux__
TEST_F(GzipWriteTest, AFileSinkOnAFullDevice) {
    const Bytes data = RandomBytes(100000);
    // Writes to /dev/full fail for lack of space.
    StreamHandle stream = OpenFile("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    const int32_t taken = GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size()));
    // The write comes back short with Z_ERRNO, and the close then fails without storing any value.
    EXPECT_LT(taken, static_cast<int32_t>(data.size()));
    EXPECT_EQ(stream->status, Z_ERRNO);
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_ERRNO);
    EXPECT_EQ(closed.uncompressedSize, 0xDEADBEEFu);
    EXPECT_EQ(closed.compressedSize, 0xDEADBEEFu);
    EXPECT_EQ(closed.crc, 0xDEADBEEFu);
}
#endif

TEST_F(GzipWriteTest, AFileMemberCarriesItsSizes) {
    TempDir dir;
    // 70000 bytes, so the length in the trailer can be checked as a plain number.
    const Bytes data = MixedData(70000);
    StreamHandle stream = OpenFile(dir.File("sizes.gz"), "wb");
    GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size()));
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    const Bytes file = ReadFile(dir.File("sizes.gz"));
    // As with the writer sink, the compressed size is the file size less the 18 header and trailer
    // bytes.
    EXPECT_EQ(closed.compressedSize, file.size() - 18);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), kHeader);
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), Trailer(Crc32(data), 70000));
    // The 6 bytes before the trailer match the ending of the small cases: the last 4 bytes of the
    // full flush, then the 2-byte finish.
    EXPECT_EQ(Bytes(file.end() - 14, file.end() - 8), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00}));
}

}  // namespace
}  // namespace gzip_test
