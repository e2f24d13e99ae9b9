// Seeking, position and the end of the source.
#include "gzip_test_support.h"

namespace gzip_test {
namespace {

// Fixture giving each test its own TempDir; the helpers write a one-member gzip file into it and
// read bounded pieces back through the stream.
class GzipSeekTest : public HostTest {
protected:
    // A file holding one member of `data`, opened for reading.
    StreamHandle OpenMemberFile(const Bytes& data) {
        // The file is written in full before it is opened. The fixed name means a second call in
        // the same test rewrites the same file.
        WriteFile(dir.File("member.gz"), Member(data));
        return OpenFile(dir.File("member.gz"), "rb");
    }
    // A read that fails or hits the end yields an empty buffer rather than a negative size, so
    // callers compare it directly against a Slice.
    static Bytes ReadSome(StreamHandle& stream, uint32_t count) {
        Bytes buffer(count);
        const int32_t produced = GzipStreamRead(stream.get(), buffer.data(), count);
        // Only the bytes the read produced are kept. A short read near the end shrinks the buffer
        // to the count actually delivered.
        buffer.resize(produced > 0 ? static_cast<std::size_t>(produced) : 0);
        return buffer;
    }
    // The end is clamped to data.size(), so a count running past the end gives the tail.
    // Slice(data, 10, data.size()) is everything from index 10 on. `from` itself must not exceed
    // the size.
    static Bytes Slice(const Bytes& data, std::size_t from, std::size_t count) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + count)));
    }
    TempDir dir;
};

// ----- write streams -----------------------------------------------------

TEST_F(GzipSeekTest, AWriteStreamMovesForwardByCompressingZeros) {
    const Bytes data = MixedData(1000);
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    GzipStreamWrite(stream.get(), data.data(), 1000);

    // A seek to the current position changes nothing. It writes no zeros, the CRC is still that of
    // the data alone, and no zero block is allocated (inBuffer stays null).
    EXPECT_EQ(GzipStreamSeek(stream.get(), 1000, SEEK_SET), 1000);
    EXPECT_EQ(stream->crc, Crc32(data)) << "a seek to the position wrote something";
    EXPECT_EQ(stream->inBuffer, nullptr);

    // Moving forward by 500 compresses 500 zero bytes, so the CRC now covers the data followed by
    // the zeros.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 1500, SEEK_SET), 1500);
    const Bytes expected = Concat({data, Bytes(500, 0)});
    EXPECT_EQ(stream->crc, Crc32(expected));

    // Write streams never move backward. An absolute target below 1500 and a negative relative
    // offset are both refused, and the position and CRC stay as they were.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 999, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), -1, SEEK_CUR), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), 1500);
    EXPECT_EQ(stream->crc, Crc32(expected));

    EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    // Decompressing what the writer received gives the data followed by the 500 zeros, so the fill
    // really went into the member.
    FakeReader reader(writer.output);
    StreamHandle back = OpenReader(reader);
    EXPECT_EQ(ReadAll(back.get()), expected);
}

TEST_F(GzipSeekTest, ZerosGoInWholeBlocksOfTheZeroBuffer) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    // 40000 zeros are fed from one zero block in pieces of 16384, 16384 and 7232 bytes (2 × 16384
    // + 7232 = 40000).
    EXPECT_EQ(GzipStreamSeek(stream.get(), 40000, SEEK_CUR), 40000);
    // 16384, 16384, then 7232 bytes from the start of the zero block.
    ASSERT_NE(stream->inBuffer, nullptr);
    // next_in ends 7232 bytes into the block, so each piece starts again at the block's start
    // rather than continuing where the last one stopped.
    EXPECT_EQ(stream->zstream.next_in, stream->inBuffer + 7232);
    // The zeros count as taken-in bytes, which is why total_in gives the new position.
    EXPECT_EQ(stream->zstream.total_in, 40000u);
    EXPECT_EQ(stream->crc, Crc32(Bytes(40000, 0)));
}

// Where the piece being compressed ends, seen at each hand-over to the sink.
std::vector<std::ptrdiff_t> pieceEnds;
// Stands in as the stream's writeProc, a plain function pointer that cannot capture anything,
// hence the file-level pieceEnds. It reports every byte as written. Consecutive hand-overs inside
// the same piece record that piece's end only once.
int32_t RecordPieceEnd(GzipStream& stream, const unsigned char*, int32_t count) {
    // next_in + avail_in marks where the piece given to deflate ends, however much of it deflate
    // has consumed so far. The result is measured from the start of the zero block.
    const std::ptrdiff_t end = (stream.zstream.next_in + stream.zstream.avail_in) - stream.inBuffer;
    if (pieceEnds.empty() || pieceEnds.back() != end) pieceEnds.push_back(end);
    return count;
}

TEST_F(GzipSeekTest, EveryPieceOfTheZeroFillButTheLastIsAWholeBlock) {
    // Stored blocks after 32768 bytes of data: deflate hands output over
    // during the first pieces of the fill as well as during its last.
    FakeWriter writer;
    // "wb0" opens with level 0, giving the stored blocks the comment above relies on. The final
    // true asks for a header.
    StreamHandle stream(GzipStreamOpen("", "wb0", writer.Handle(), nullptr, nullptr, FakeWriter::WriteRoutine(),
                                       FakeWriter::LastErrorRoutineOf(), true));
    ASSERT_NE(stream, nullptr);
    const Bytes data = MixedData(32768);
    GzipStreamWrite(stream.get(), data.data(), 32768);
    // Swapped in only after the data is written, so the data's own output reaches the writer and
    // only the fill's hand-overs are recorded.
    stream->writeProc = RecordPieceEnd;
    pieceEnds.clear();
    // 32768 bytes already written plus 40000 zeros gives 72768.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 40000, SEEK_CUR), 72768);
    // The pieces are 16384, 16384 and 7232. The first two both end at 16384, so after
    // de-duplication the list is {16384, 7232}.
    EXPECT_EQ(pieceEnds, (std::vector<std::ptrdiff_t>{16384, 7232}));
}

TEST_F(GzipSeekTest, TheTrailerCoversTheZeros) {
    FakeWriter writer;
    StreamHandle stream = OpenWriter(writer);
    const Bytes ten = ToBytes("0123456789");
    GzipStreamWrite(stream.get(), ten.data(), 10);
    // A relative seek of 5 from position 10 lands at 15 and adds five zeros.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 5, SEEK_CUR), 15);
    const ClosedMember closed = FlushAndClose(stream);
    EXPECT_EQ(closed.result, Z_OK);
    // The size reported on close counts the zeros: 10 + 5 = 15.
    EXPECT_EQ(closed.uncompressedSize, 15u);
    const Bytes expected = Concat({ten, Bytes(5, 0)});
    // The last 8 bytes are the trailer: the CRC of the ten digits plus five zeros, then the length
    // 15, each little-endian.
    EXPECT_EQ(Bytes(writer.output.end() - 8, writer.output.end()), Trailer(Crc32(expected), 15));
}

TEST_F(GzipSeekTest, AZeroFillIntoAFailingSinkStops) {
    FakeWriter writer;
    // The first write succeeds, and every write from the second on fails.
    writer.failFromCall = 2;
    // Stored blocks, so that the zeros fill the output buffer.
    StreamHandle stream(GzipStreamOpen("", "wb0", writer.Handle(), nullptr, nullptr, FakeWriter::WriteRoutine(),
                                       FakeWriter::LastErrorRoutineOf(), true));
    ASSERT_NE(stream, nullptr);
    // The fill of 100000 zeros cannot finish into a failing sink, so the seek reports -1.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 100000, SEEK_SET), -1);
    // The sink's failure leaves the stream in Z_ERRNO.
    EXPECT_EQ(stream->status, Z_ERRNO);
    // Some zeros were taken before the failing hand-over, but not all, so the fill stopped
    // part-way.
    EXPECT_GT(stream->zstream.total_in, 0u);
    EXPECT_LT(stream->zstream.total_in, 100000u);
    // Once the stream is in error, Tell refuses as well.
    EXPECT_EQ(GzipStreamTell(stream.get()), -1);
}

TEST_F(GzipSeekTest, AZeroFillTakenInPartFailsThoughTheSinkRecovers) {
    // Huffman codes only, after 1000 bytes: the failing hand-over comes while
    // a piece of zeros is taken only in part. The sink works again at once,
    // but the CRC already counts the whole piece.
    FakeWriter writer;
    // Only the second write fails; every write after it succeeds again.
    writer.failingCalls = {2};
    // "wbh" selects the Huffman-only strategy named in the comment above.
    StreamHandle stream(GzipStreamOpen("", "wbh", writer.Handle(), nullptr, nullptr, FakeWriter::WriteRoutine(),
                                       FakeWriter::LastErrorRoutineOf(), true));
    ASSERT_NE(stream, nullptr);
    const Bytes data = MixedData(1000);
    GzipStreamWrite(stream.get(), data.data(), 1000);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 300000, SEEK_CUR), -1);
    // total_in includes the 1000 data bytes, so the zeros taken are what remains.
    const uLong zerosTaken = stream->zstream.total_in - 1000;
    // A count that is not a whole number of zero blocks means the last piece was cut short.
    ASSERT_NE(zerosTaken % kGzipBufferSize, 0u) << "the failing piece was not taken in part";
    // The seek stopped at the failing hand-over and made no further write calls.
    EXPECT_EQ(writer.calls.size(), 2u);

    // The member can still be finished, and its CRC shows what was lost.
    EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    FakeReader reader(writer.output);
    StreamHandle back = OpenReader(reader);
    ReadAll(back.get());
    // The trailer's CRC counts the whole last piece, but the compressed data holds only part of
    // it, so the reader reports a data error.
    EXPECT_EQ(back->status, Z_DATA_ERROR);
}

TEST_F(GzipSeekTest, AScratchBlockThatCannotBeHadFailsTheSeek) {
    FakeWriter writer;
    StreamHandle writing = OpenWriter(writer);
    GzipStreamWrite(writing.get(), "abc", 3);
    // Allocations() counts every allocation so far, so this refuses the very next one, the zero
    // block the seek needs.
    test_allocator::RefuseAllocation(test_allocator::Allocations() + 1);
    EXPECT_EQ(GzipStreamSeek(writing.get(), 1000, SEEK_CUR), -1);
    // The refused seek leaves no block behind and writes nothing. total_in and the CRC are those
    // of "abc" alone.
    EXPECT_EQ(writing->inBuffer, nullptr);
    EXPECT_EQ(writing->zstream.total_in, 3u);
    EXPECT_EQ(writing->crc, 0x352441C2u);
    // Only that one allocation number was refused, so a repeat gets its block and reaches 3 +
    // 1000.
    EXPECT_EQ(GzipStreamSeek(writing.get(), 1000, SEEK_CUR), 1003) << "the next seek gets its block";

    const Bytes data = MixedData(50000);
    StreamHandle reading = OpenMemberFile(data);
    EXPECT_EQ(ReadSome(reading, 100), Slice(data, 0, 100));
    // Forward and backward: the stream stays where it was, not even rewound.
    for (const int32_t target : {30000, 50}) {
        SCOPED_TRACE(target);
        // For a read stream the allocation refused is the output buffer, which stays null. Both
        // directions need it before anything moves, so even the backward seek does not rewind.
        test_allocator::RefuseAllocation(test_allocator::Allocations() + 1);
        EXPECT_EQ(GzipStreamSeek(reading.get(), target, SEEK_SET), -1);
        EXPECT_EQ(reading->outBuffer, nullptr);
        EXPECT_EQ(GzipStreamTell(reading.get()), 100);
    }
    // Reading resumes at 100 after both refused seeks.
    EXPECT_EQ(ReadSome(reading, 10), Slice(data, 100, 10));
    // With allocation allowed again, the same forward seek succeeds.
    EXPECT_EQ(GzipStreamSeek(reading.get(), 30000, SEEK_SET), 30000);
    EXPECT_EQ(ReadAll(reading.get()), Slice(data, 30000, data.size()));
}

TEST_F(GzipSeekTest, RefusedSeeks) {
    // A null stream gives -1 from Seek, Tell and Rewind, and 0 from AtEnd.
    EXPECT_EQ(GzipStreamSeek(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamTell(nullptr), -1);
    EXPECT_EQ(GzipStreamRewind(nullptr), -1);
    EXPECT_EQ(GzipStreamAtEnd(nullptr), 0);

    FakeWriter writer;
    StreamHandle writing = OpenWriter(writer);
    StreamHandle reading = OpenMemberFile(MixedData(100));
    for (GzipStream* stream : {writing.get(), reading.get()}) {
        SCOPED_TRACE(stream->mode);
        // SEEK_END, an unknown whence value (7) and a negative absolute target are refused for
        // both write and read streams.
        EXPECT_EQ(GzipStreamSeek(stream, 0, SEEK_END), -1);
        EXPECT_EQ(GzipStreamSeek(stream, 0, 7), -1);
        EXPECT_EQ(GzipStreamSeek(stream, -1, SEEK_SET), -1);
    }
    // A write stream cannot rewind and never reports being at the end.
    EXPECT_EQ(GzipStreamRewind(writing.get()), -1);
    EXPECT_EQ(GzipStreamAtEnd(writing.get()), 0);
}

// ----- compressed read streams ---------------------------------------------

TEST_F(GzipSeekTest, BackwardOverAFileRewindsAndDecompressesAgain) {
    const Bytes data = MixedData(50000);
    StreamHandle stream = OpenMemberFile(data);
    EXPECT_EQ(ReadSome(stream, 100), Slice(data, 0, 100));
    EXPECT_EQ(GzipStreamTell(stream.get()), 100);
    // Tell answers from the counters alone and does not allocate the output buffer.
    EXPECT_EQ(stream->outBuffer, nullptr) << "Tell allocated";

    // From 100, a relative -50 means going back: the stream rewinds to the start of the compressed
    // data and decompresses 50 bytes again.
    EXPECT_EQ(GzipStreamSeek(stream.get(), -50, SEEK_CUR), 50);
    EXPECT_EQ(ReadSome(stream, 100), Slice(data, 50, 100));
    // An absolute target ahead of the position is reached by decompressing and discarding.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 30000, SEEK_SET), 30000);
    EXPECT_EQ(ReadSome(stream, 100), Slice(data, 30000, 100));
    // Backward again after a long forward seek; the rest of the data, from 10 on, still comes out
    // whole.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 10, SEEK_SET), 10);
    EXPECT_EQ(ReadAll(stream.get()), Slice(data, 10, data.size()));
    // The member's trailer still checks out after repeated rewinds.
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

TEST_F(GzipSeekTest, BothWaysAcrossAMemberBoundary) {
    const Bytes first = MixedData(20000, 1);
    const Bytes second = MixedData(30000, 2);
    const Bytes all = Concat({first, second});
    WriteFile(dir.File("two.gz"), Concat({Member(first), Member(second)}));
    StreamHandle stream = OpenFile(dir.File("two.gz"), "rb");
    // Reading 20100 bytes crosses into the second member, which starts at uncompressed position
    // 20000.
    EXPECT_EQ(ReadSome(stream, 20100), Slice(all, 0, 20100));
    // Going back to 50 means returning to the first member, before the boundary.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 50, SEEK_SET), 50);
    EXPECT_EQ(ReadSome(stream, 100), Slice(all, 50, 100));
    EXPECT_EQ(GzipStreamSeek(stream.get(), 25000, SEEK_SET), 25000);
    EXPECT_EQ(ReadSome(stream, 100), Slice(all, 25000, 100));
    // 19990 lies 10 bytes before the boundary. Reading in chunks of 7 then crosses it in small
    // pieces.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 19990, SEEK_SET), 19990);
    EXPECT_EQ(ReadAll(stream.get(), 7), Slice(all, 19990, all.size()));
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

TEST_F(GzipSeekTest, ARefusedRewindLeavesTheStreamAsItWas) {
    const Bytes data = MixedData(50000);
    // A reader handing out at most 2000 bytes per call; the stream has no way to move it back.
    FakeReader reader(Member(data), 2000);
    StreamHandle stream = OpenReader(reader);
    EXPECT_EQ(ReadSome(stream, 100), Slice(data, 0, 100));

    // Snapshot of the decompression and reader state, to show that refused rewinds touch nothing.
    const uLong totalIn = stream->zstream.total_in;
    const uInt availIn = stream->zstream.avail_in;
    const uint32_t crc = stream->crc;
    const std::size_t readerPosition = reader.position;
    // Both backward seeks need a rewind, which a reader source cannot do, so both are refused.
    EXPECT_EQ(GzipStreamSeek(stream.get(), -50, SEEK_CUR), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 0, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), 100);
    EXPECT_EQ(stream->status, Z_OK);
    EXPECT_EQ(stream->zstream.total_in, totalIn);
    EXPECT_EQ(stream->zstream.avail_in, availIn);
    EXPECT_EQ(stream->crc, crc);
    // The reader was not asked for more bytes by the refused seeks.
    EXPECT_EQ(reader.position, readerPosition);

    // Forward only reads, so it works; the member still checks out.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 1000, SEEK_CUR), 1100);
    EXPECT_EQ(ReadAll(stream.get(), 7), Slice(data, 1100, data.size()));
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

TEST_F(GzipSeekTest, PastTheEndAndBackAfterTheEnd) {
    const Bytes data = MixedData(20000);
    StreamHandle stream = OpenMemberFile(data);
    // Seeking past the 20000 bytes decompresses to the end and then fails. The position stays at
    // 20000 and the stream is at its end.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 20010, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), 20000);
    EXPECT_EQ(stream->status, Z_STREAM_END);
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 1);

    // A rewind from the end clears the end status and the end flag, and the data reads again from
    // the start.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(stream->status, Z_OK);
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 0);
    EXPECT_EQ(ReadAll(stream.get()), data);
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

TEST_F(GzipSeekTest, DamagedDataRefusesEverySeek) {
    const Bytes data = MixedData(5000);
    Bytes member = Member(data);
    // The trailer is the last 8 bytes, CRC first, so this flips one bit of the stored CRC.
    member[member.size() - 8] ^= 1;  // the stored CRC
    WriteFile(dir.File("bad.gz"), member);
    StreamHandle stream = OpenFile(dir.File("bad.gz"), "rb");
    ReadAll(stream.get());
    ASSERT_EQ(stream->status, Z_DATA_ERROR);
    // After a data error, seeks in either form and Tell are all refused.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 0, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 10, SEEK_CUR), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), -1);
}

TEST_F(GzipSeekTest, ARewindNeedsTheStartOfCompressedData) {
    const Bytes data = MixedData(5000);
    StreamHandle stream = OpenMemberFile(data);
    ReadSome(stream, 100);
    // With dataStart at 0, the rewind has no start position for the compressed data to go back to.
    stream->dataStart = 0;
    EXPECT_EQ(GzipStreamRewind(stream.get()), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 50, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), 100);
    // The refused rewind and seek leave the stream reading on from 100.
    EXPECT_EQ(ReadAll(stream.get()), Slice(data, 100, data.size()));
    EXPECT_EQ(stream->status, Z_STREAM_END);
}

// ----- pass-through read streams -------------------------------------------

TEST_F(GzipSeekTest, PassThroughOverAFileMovesTheFile) {
    Bytes plain = MixedData(30000);
    // Makes sure the first byte cannot begin the gzip magic, so the stream opens in pass-through.
    plain[0] = 'P';
    WriteFile(dir.File("plain"), plain);
    StreamHandle stream = OpenFile(dir.File("plain"), "rb");
    ASSERT_EQ(stream->passThrough, 1);

    EXPECT_EQ(ReadSome(stream, 20), Slice(plain, 0, 20));
    EXPECT_EQ(stream->zstream.total_in, 20u) << "bytes passed through count as taken in";
    // Tell drops the buffered input and moves the file to the position.
    EXPECT_EQ(GzipStreamTell(stream.get()), 20);
    EXPECT_EQ(ReadSome(stream, 20), Slice(plain, 20, 20));

    // An absolute seek in pass-through sets total_in straight to the target.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(stream->zstream.total_in, 7u);
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 0);
    // Reads continue from the new position, and total_in follows them: 7 + 10 = 17.
    EXPECT_EQ(ReadSome(stream, 10), Slice(plain, 7, 10));
    EXPECT_EQ(stream->zstream.total_in, 17u);

    EXPECT_EQ(ReadAll(stream.get()), Slice(plain, 17, plain.size()));
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 1);
    // The seek lands inside the file, and reading from there still yields bytes from 25000 on.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 25000, SEEK_SET), 25000);
    // The seek leaves the end flag set from the earlier read to the end.
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 1) << "the seek changed the end flag";
    EXPECT_EQ(ReadAll(stream.get()), Slice(plain, 25000, plain.size()));
}

TEST_F(GzipSeekTest, PassThroughOverAReaderLosesNothing) {
    Bytes plain = MixedData(50000);
    plain[0] = 'P';
    // Reader source in 3000-byte chunks, with no way to reposition it.
    FakeReader reader(plain, 3000);
    StreamHandle stream = OpenReader(reader);
    ASSERT_EQ(stream->passThrough, 1);
    EXPECT_EQ(ReadSome(stream, 10), Slice(plain, 0, 10));
    // Tell, absolute seeks and relative seeks are all refused for pass-through over a reader.
    EXPECT_EQ(GzipStreamTell(stream.get()), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 100, SEEK_SET), -1);
    EXPECT_EQ(GzipStreamSeek(stream.get(), 5, SEEK_CUR), -1);
    // The refused seeks consumed nothing, and reading continues at byte 10 with nothing skipped.
    EXPECT_EQ(stream->zstream.total_out, 10u);
    EXPECT_EQ(ReadAll(stream.get(), 7), Slice(plain, 10, plain.size()));
}

TEST_F(GzipSeekTest, PlainBytesBehindAMemberMoveAsUncompressedPositions) {
    const Bytes data = MixedData(5000);
    const Bytes tail = ToBytes("plain tail behind the member");
    WriteFile(dir.File("mixed"), Concat({Member(data), tail}));
    StreamHandle stream = OpenFile(dir.File("mixed"), "rb");
    const Bytes all = Concat({data, tail});
    // After the member ends, the plain tail is passed through as it stands, which switches the
    // stream to pass-through.
    EXPECT_EQ(ReadAll(stream.get()), all);
    ASSERT_EQ(stream->passThrough, 1);

    // Positions count uncompressed bytes: the 5000 data bytes plus the tail.
    EXPECT_EQ(GzipStreamTell(stream.get()), static_cast<int32_t>(all.size()));
    EXPECT_EQ(GzipStreamSeek(stream.get(), 100, SEEK_SET), 100);
    EXPECT_EQ(ReadSome(stream, 10), Slice(all, 100, 10));
    // 5003 lies 3 bytes into the tail. Reaching it rewinds and decompresses the member again
    // before passing the tail through.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 5003, SEEK_SET), 5003);
    EXPECT_EQ(ReadAll(stream.get()), Slice(all, 5003, all.size()));
}

// ----- limits and the end flag ---------------------------------------------

TEST_F(GzipSeekTest, PositionsPastTwoToTheThirtyFirst) {
    FakeWriter writer;
    StreamHandle writing = OpenWriter(writer);
    GzipStreamWrite(writing.get(), "abc", 3);
    // total_in forced past 2^31. Tell on a write stream returns that value cast to int32_t, which
    // is negative.
    writing->zstream.total_in = 0x80000005u;
    EXPECT_EQ(GzipStreamTell(writing.get()), static_cast<int32_t>(0x80000005u));
    // With the position already past INT32_MAX, neither a relative nor an absolute seek is
    // accepted.
    EXPECT_EQ(GzipStreamSeek(writing.get(), 10, SEEK_CUR), -1);
    EXPECT_EQ(GzipStreamSeek(writing.get(), 10, SEEK_SET), -1);
    writing->zstream.total_in = 0x7FFFFFF0u;
    // 0x7FFFFFF0 + 100 would exceed INT32_MAX, so the seek is refused before any zeros are
    // written.
    EXPECT_EQ(GzipStreamSeek(writing.get(), 100, SEEK_CUR), -1);
    EXPECT_EQ(writing->crc, 0x352441C2u) << "a refused seek wrote zeros";
    // 0x7FFFFFF0 + 15 = 0x7FFFFFFF, exactly INT32_MAX, is still accepted.
    EXPECT_EQ(GzipStreamSeek(writing.get(), 15, SEEK_CUR), INT32_MAX);

    const Bytes data = MixedData(5000);
    StreamHandle reading = OpenMemberFile(data);
    ReadSome(reading, 10);
    // On a read stream, an output count past 2^31 makes Tell and relative seeks fail with -1.
    reading->zstream.total_out = 0x8000000Au;
    EXPECT_EQ(GzipStreamTell(reading.get()), -1);
    EXPECT_EQ(GzipStreamSeek(reading.get(), 1, SEEK_CUR), -1);
    // An absolute seek to 0 still works by rewinding, after which all the data reads back.
    EXPECT_EQ(GzipStreamSeek(reading.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(ReadAll(reading.get()), data);
}

// A plain file read from its start is positioned directly, so the largest
// position a 32-bit result holds is reached, far past the file's end; one
// more is refused.
TEST_F(GzipSeekTest, APassThroughFileReachesTheLargestPosition) {
    const Bytes plain = ToBytes("plain text, no gzip magic");
    WriteFile(dir.File("plain"), plain);
    StreamHandle stream = OpenFile(dir.File("plain"), "rb");
    ASSERT_EQ(stream->passThrough, 1);
    // A plain file read from its start is positioned directly, so a target far past its end is
    // accepted.
    EXPECT_EQ(GzipStreamSeek(stream.get(), INT32_MAX, SEEK_SET), INT32_MAX);
    EXPECT_EQ(GzipStreamTell(stream.get()), INT32_MAX);
    // Past the end of the file, a read yields nothing.
    EXPECT_EQ(ReadSome(stream, 10), Bytes{});
    // INT32_MAX + 1 cannot be represented, so the seek is refused and the position stays.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 1, SEEK_CUR), -1);
    EXPECT_EQ(GzipStreamTell(stream.get()), INT32_MAX);
    // From the largest position, an absolute seek comes back into the file.
    EXPECT_EQ(GzipStreamSeek(stream.get(), 6, SEEK_SET), 6);
    EXPECT_EQ(ReadAll(stream.get()), Slice(plain, 6, plain.size()));
}

TEST_F(GzipSeekTest, TheEndFlagTellsTheSourceIsUsedUpNotTheData) {
    // Without a trailer the decompressor runs on after the source is used up.
    const Bytes data(100000, 'a');
    // A header and raw deflate data with no trailer after them.
    FakeReader reader(Concat({kPlainHeader, RawDeflate(data)}));
    StreamHandle stream = OpenReader(reader);
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 0);
    bool deliveredAfterTheEnd = false;
    unsigned char byte;
    // Reads one byte at a time, checking the end flag after each byte delivered.
    while (GzipStreamRead(stream.get(), &byte, 1) == 1) {
        if (GzipStreamAtEnd(stream.get()) != 0) deliveredAfterTheEnd = true;
    }
    // At least one byte came while AtEnd already reported 1.
    EXPECT_TRUE(deliveredAfterTheEnd);
    EXPECT_EQ(GzipStreamAtEnd(stream.get()), 1);
}

}  // namespace
}  // namespace gzip_test
