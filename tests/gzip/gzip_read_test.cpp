// Reading: members, trailers, concatenation, pass-through and failures.
#include <algorithm>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

using GzipReadTest = HostTest;

// This reads into the whole buffer and returns the stream's count, or its negative error.
int32_t Read(StreamHandle& stream, Bytes& buffer) {
    return GzipStreamRead(stream.get(), buffer.data(), static_cast<uint32_t>(buffer.size()));
}

// A null stream, and a stream opened for writing, both give Z_STREAM_ERROR. A zero-byte request
// gives 0, even with a null buffer, without reading the source or changing total_out or the CRC.
TEST_F(GzipReadTest, NullWriteAndEmptyRequests) {
    unsigned char byte;
    EXPECT_EQ(GzipStreamRead(nullptr, &byte, 1), Z_STREAM_ERROR);

    FakeWriter writer;
    StreamHandle writing = OpenWriter(writer);
    EXPECT_EQ(GzipStreamRead(writing.get(), &byte, 1), Z_STREAM_ERROR);

    FakeReader reader(Member(MixedData(100000)), 1000);
    StreamHandle stream = OpenReader(reader);
    const int calls = reader.readCalls;
    EXPECT_EQ(GzipStreamRead(stream.get(), &byte, 0), 0);
    EXPECT_EQ(GzipStreamRead(stream.get(), nullptr, 0), 0);
    EXPECT_EQ(reader.readCalls, calls);
    EXPECT_EQ(stream->zstream.total_out, 0u);
    EXPECT_EQ(stream->crc, 0u);
}

// Once the member has ended, later reads give 0 and the source is not called again.
TEST_F(GzipReadTest, OneMemberThenTheEnd) {
    const Bytes data = MixedData(50000);
    FakeReader reader(Member(data), 5000);
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(60000);
    EXPECT_EQ(Read(stream, buffer), 50000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 50000), data);
    EXPECT_EQ(stream->status, Z_STREAM_END);
    const int calls = reader.readCalls;
    EXPECT_EQ(Read(stream, buffer), 0);
    EXPECT_EQ(Read(stream, buffer), 0);
    EXPECT_EQ(reader.readCalls, calls) << "the source was read after the end";
    EXPECT_EQ(stream->zstream.total_out, 50000u);
}

// 3000 + 4000 = 7000 bytes come out of one call. The stored CRC equals the second member's alone,
// so the CRC starts over at each member.
TEST_F(GzipReadTest, TwoMembersReadAsOneStreamInOneCall) {
    const Bytes first = MixedData(3000, 1);
    const Bytes second = MixedData(4000, 2);
    FakeReader reader(Concat({Member(first), Member(second)}));
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(10000);
    // Each member's CRC is its own: a running CRC over both would fail here.
    EXPECT_EQ(Read(stream, buffer), 7000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 7000), Concat({first, second}));
    EXPECT_EQ(stream->status, Z_STREAM_END);
    EXPECT_EQ(stream->zstream.total_out, 7000u);
    EXPECT_EQ(stream->crc, Crc32(second));
}

// A tail that is not a gzip member is passed through after the member. passThrough turns to 1 and
// total_out counts both parts, and the next read gives 0 and sets inputDone.
TEST_F(GzipReadTest, AMemberFollowedByPlainBytes) {
    const Bytes data = MixedData(3000);
    const Bytes plain = ToBytes("plain bytes after the member");
    FakeReader reader(Concat({Member(data), plain}));
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(10000);
    EXPECT_EQ(Read(stream, buffer), static_cast<int32_t>(data.size() + plain.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(data.size() + plain.size())),
              Concat({data, plain}));
    EXPECT_EQ(stream->passThrough, 1);
    EXPECT_EQ(stream->zstream.total_out, data.size() + plain.size());
    EXPECT_EQ(Read(stream, buffer), 0);
    EXPECT_EQ(stream->inputDone, 1);
}

TEST_F(GzipReadTest, APlainSourceShorterThanTheRequest) {
    const Bytes plain = MixedData(60);
    Bytes source = plain;
    // The first byte is set to 'P' so the source cannot start with the magic and is passed
    // through.
    source[0] = 'P';
    FakeReader reader(source);
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(100);
    EXPECT_EQ(Read(stream, buffer), 60);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 60), source);
    EXPECT_EQ(stream->zstream.total_in, 60u) << "bytes passed through count as taken in";
    // The short read has not yet shown that the source ended. Only the next read, finding it
    // empty, sets inputDone while the status stays Z_OK.
    EXPECT_EQ(stream->inputDone, 0);
    EXPECT_EQ(Read(stream, buffer), 0);
    EXPECT_EQ(stream->inputDone, 1);
    EXPECT_EQ(stream->status, Z_OK);
}

// Of the trailer only the CRC is checked. A wrong length, or a trailer cut after the CRC, still
// ends with Z_STREAM_END. A wrong or cut CRC, a missing trailer, or a bad header after a good
// member gives Z_DATA_ERROR, and the read after that gives -1.
TEST_F(GzipReadTest, TrailerCases) {
    const Bytes data = MixedData(20000);
    const Bytes header = kPlainHeader;
    const Bytes deflated = RawDeflate(data);
    const uint32_t crc = Crc32(data);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const Bytes trailer = Trailer(crc, size);
    auto cutTrailer = [&trailer](std::ptrdiff_t kept) { return Bytes(trailer.begin(), trailer.begin() + kept); };
    const Bytes nextMember = Member(ToBytes("the next member"));
    struct Case {
        const char* name;
        Bytes source;
        int32_t status;      // after the data
        int32_t laterRead;   // what the next read gives
    };
    // On a stop at the member's end the input still buffered is dropped, so
    // every byte read from the source counts as processed.
    const Case cases[] = {
        {"whole", Concat({header, deflated, trailer}), Z_STREAM_END, 0},
        {"wrong length", Concat({header, deflated, Trailer(crc, size + 1)}), Z_STREAM_END, 0},
        {"cut after the CRC", Concat({header, deflated, cutTrailer(4)}), Z_STREAM_END, 0},
        {"cut in the length", Concat({header, deflated, cutTrailer(6)}), Z_STREAM_END, 0},
        {"wrong CRC", Concat({header, deflated, Trailer(crc ^ 1, size)}), Z_DATA_ERROR, -1},
        {"cut in the CRC", Concat({header, deflated, cutTrailer(3)}), Z_DATA_ERROR, -1},
        {"no trailer", Concat({header, deflated}), Z_DATA_ERROR, -1},
        {"followed by a bad header", Concat({header, deflated, trailer, {0x1F, 0x8B, 7, 0}}), Z_DATA_ERROR, -1},
        {"wrong CRC, a member follows", Concat({header, deflated, Trailer(crc ^ 1, size), nextMember}), Z_DATA_ERROR,
         -1},
        {"a bad header with bytes behind it", Concat({header, deflated, trailer, {0x1F, 0x8B, 7, 0}, nextMember}),
         Z_DATA_ERROR, -1},
    };
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{5}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            FakeReader reader(c.source, chunk);
            StreamHandle stream = OpenReader(reader);
            Bytes buffer(30000);
            // The member's bytes come out whatever the trailer holds.
            EXPECT_EQ(Read(stream, buffer), 20000);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20000), data);
            EXPECT_EQ(stream->status, c.status);
            EXPECT_EQ(stream->zstream.avail_in, 0u) << "buffered input kept";
            EXPECT_EQ(Read(stream, buffer), c.laterRead);
            // At most one empty read: once the source has reported its end, it is not asked again.
            EXPECT_LE(reader.emptyReads, 1) << "the source was read again after it had ended";
        }
    }
}

// Half a member gives a correct prefix and then Z_BUF_ERROR. The next read gives 0, not -1, and
// does not touch the source again.
TEST_F(GzipReadTest, InputEndingInsideTheDeflateData) {
    const Bytes data = MixedData(20000);
    const Bytes member = Member(data);
    const Bytes cut(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(member.size() / 2));
    FakeReader reader(cut, 1000);
    StreamHandle stream = OpenReader(reader);
    const Bytes delivered = ReadAll(stream.get(), 4096);
    EXPECT_GT(delivered.size(), 0u);
    EXPECT_LT(delivered.size(), data.size());
    EXPECT_EQ(delivered, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(delivered.size())));
    EXPECT_EQ(stream->status, Z_BUF_ERROR);
    const int calls = reader.readCalls;
    Bytes buffer(100);
    EXPECT_EQ(Read(stream, buffer), 0);
    EXPECT_EQ(stream->status, Z_BUF_ERROR);
    EXPECT_EQ(reader.readCalls, calls) << "the source was read again after it had ended";
    EXPECT_EQ(reader.emptyReads, 1);
}

TEST_F(GzipReadTest, CorruptDeflateData) {
    // Deflate data of `data` up to a full-flush point, then a block of the
    // reserved type 3.
    const Bytes data = MixedData(20000);
    FakeWriter writer;
    StreamHandle compressing = OpenWriter(writer, false);
    GzipStreamWrite(compressing.get(), data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(GzipStreamFlush(compressing.get(), Z_FULL_FLUSH), Z_OK);
    compressing.reset();
    // 0x07 is 111 in binary: bit 0 marks the last block and the next two bits give block type 3,
    // which deflate reserves. The 20000 bytes before it still come out, then the status is
    // Z_DATA_ERROR and the next read gives -1.
    FakeReader reader(Concat({kPlainHeader, writer.output, {0x07, 0x00, 0x00}}));
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(30000);
    EXPECT_EQ(Read(stream, buffer), 20000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20000), data);
    EXPECT_EQ(stream->status, Z_DATA_ERROR);
    EXPECT_EQ(Read(stream, buffer), -1);
}

TEST_F(GzipReadTest, AReaderFailingInTheMiddleOfAMember) {
    const Bytes data = MixedData(20000);
    FakeReader reader(Member(data), 1000);
    // With 1000-byte chunks, open makes the first Read, reads two and three succeed, and the
    // fourth fails partway through the member.
    reader.failingCalls = {4};
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(30000);
    const int32_t produced = Read(stream, buffer);
    EXPECT_GT(produced, 0);
    EXPECT_LT(produced, 20000);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + produced), Bytes(data.begin(), data.begin() + produced));
    EXPECT_EQ(stream->status, Z_ERRNO);
    EXPECT_EQ(stream->crc, Crc32(Bytes(data.begin(), data.begin() + produced))) << "delivered bytes are in the CRC";
    EXPECT_EQ(Read(stream, buffer), -1);
}

TEST_F(GzipReadTest, AnErrorThatComesWithBytesIsIgnored) {
    const Bytes data = MixedData(30000);
    FakeReader reader(Member(data), 999);
    // Every Read that returns bytes also reports error 9. The test shows such an error does not
    // stop reading: all 30000 bytes come out and the stream ends cleanly.
    reader.customRead = [](FakeReader& self, int32_t count) {
        const std::size_t given =
            std::min({self.data.size() - self.position, self.chunk, static_cast<std::size_t>(count)});
        const Bytes piece(self.data.begin() + static_cast<std::ptrdiff_t>(self.position),
                          self.data.begin() + static_cast<std::ptrdiff_t>(self.position + given));
        self.position += given;
        self.currentError = given > 0 ? 9 : 0;
        return MakeString(piece);
    };
    StreamHandle stream = OpenReader(reader);
    EXPECT_EQ(ReadAll(stream.get(), 4096), data);
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

TEST_F(GzipReadTest, APlainSourceThatFailsIsNoCleanEnd) {
    const Bytes plain = ToBytes("plain data that is passed through unchanged");
    FakeReader reader(plain, 10);
    reader.failingCalls = {3};
    StreamHandle stream = OpenReader(reader);
    ASSERT_EQ(stream->passThrough, 1);
    Bytes buffer(15);
    EXPECT_EQ(Read(stream, buffer), 15);  // 10 buffered at open, 5 from the second Read
    EXPECT_EQ(stream->status, Z_OK);
    // The failing Read itself makes this call give 0. Only the call after it gives -1.
    EXPECT_EQ(Read(stream, buffer), 0);   // the third Read fails
    EXPECT_EQ(stream->status, Z_ERRNO);
    EXPECT_EQ(Read(stream, buffer), -1);
}

// The second Read fails, yet the 10 bytes buffered at open still come out. inputDone stays 0
// because a failure is not taken as the end.
TEST_F(GzipReadTest, BufferedBytesStillComeWhenAPlainSourceFails) {
    FakeReader reader(ToBytes("0123456789"), 10);
    reader.failingCalls = {2};
    StreamHandle stream = OpenReader(reader);
    Bytes buffer(100);
    EXPECT_EQ(Read(stream, buffer), 10);
    EXPECT_EQ(stream->status, Z_ERRNO);
    EXPECT_EQ(stream->inputDone, 0);
}

// Every mix of source chunk and read size must give the same bytes and the same final status.
// readerTotal equal to the source size shows that every byte was taken from the source exactly
// once.
TEST_F(GzipReadTest, EverySourceChunkAndReadSizeGivesTheSameStream) {
    const Bytes first = MixedData(30000, 4);
    const Bytes second = MixedData(9000, 5);
    Bytes plain = MixedData(20000, 6);
    plain[0] = 'P';
    struct Source {
        const char* name;
        Bytes bytes;
        Bytes expected;
        int32_t status;  // once the stream has given everything
    };
    const Source sources[] = {
        {"members", Concat({Member(first), Member({}), Member(second), Member({})}), Concat({first, second}),
         Z_STREAM_END},
        // Past the bytes of the header check, each read asks the source for
        // exactly the count the caller wants, down to one byte.
        {"pass-through", plain, plain, Z_OK},
    };
    for (const Source& source : sources) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{16384}}) {
            for (const uint32_t readSize : {1u, 7u, 16384u, 65536u}) {
                SCOPED_TRACE(std::string(source.name) + ", chunk " + std::to_string(chunk) + ", read " +
                             std::to_string(readSize));
                FakeReader reader(source.bytes, chunk);
                StreamHandle stream = OpenReader(reader);
                EXPECT_EQ(ReadAll(stream.get(), readSize), source.expected);
                EXPECT_EQ(stream->status, source.status);
                EXPECT_EQ(stream->readerTotal, static_cast<int32_t>(source.bytes.size()));
            }
        }
    }
}

// Open passes "P" through. The test then clears pass-through and the buffered input and puts new
// bytes behind the reader, so ReadLong takes its bytes straight from the source.
TEST_F(GzipReadTest, ReadLongTakesFourBytesLeastSignificantFirst) {
    FakeReader reader(ToBytes("P"));
    StreamHandle stream = OpenReader(reader);
    stream->passThrough = 0;
    stream->zstream.avail_in = 0;
    const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0xAA};
    reader.data.assign(std::begin(bytes), std::end(bytes));
    reader.position = 0;
    // The bytes 78 56 34 12 are taken least significant first, giving 0x12345678.
    EXPECT_EQ(GzipStreamReadLong(*stream), 0x12345678u);
    EXPECT_EQ(stream->status, Z_OK);
    // One byte left: the three missing ones count as -1 and the field is cut.
    EXPECT_EQ(GzipStreamReadLong(*stream), 0xAAu - 256u - 65536u - 16777216u);
    EXPECT_EQ(stream->status, Z_DATA_ERROR);
}

}  // namespace
}  // namespace gzip_test
