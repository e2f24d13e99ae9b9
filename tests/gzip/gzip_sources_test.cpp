// The read, write and seek procedures over files and host objects.
#include <cstdio>
#include <cstring>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

// A bare record wired to a reader, as open leaves it, without a header check.
StreamHandle RecordOver(FakeReader& reader) {
    // A bare record from NewRecord with no buffers and no header parsing, so ReaderReadProc can be
    // tested on its own. Both routines are looked up by name on the fake.
    StreamHandle record = NewRecord();
    record->mode = 'r';
    record->reader = reader.Handle();
    record->readerRead = reinterpret_cast<ReaderReadRoutine>(reader.Lookup("Read"));
    record->readerLastError = reinterpret_cast<LastErrorRoutine>(reader.Lookup("LastError"));
    return record;
}

// Passing false for withLastError leaves writerLastError null, the case labelled "BinaryStream
// writer" below.
StreamHandle RecordOver(FakeWriter& writer, bool withLastError) {
    StreamHandle record = NewRecord();
    record->mode = 'w';
    record->writer = writer.Handle();
    record->writerWrite = FakeWriter::WriteRoutine();
    record->writerLastError = withLastError ? FakeWriter::LastErrorRoutineOf() : nullptr;
    return record;
}

using ReaderProcTest = HostTest;

TEST_F(ReaderProcTest, NullEmptyAndShortStrings) {
    struct Case {
        const char* name;
        Bytes given;
        bool emptyRecord;  // a String record of length 0 rather than null
        int32_t error;
    };
    // Each case fixes what Read returns and what LastError then reports.
    const Case cases[] = {
        {"null String", {}, false, 0},
        {"null String with an error", {}, false, 3},
        {"empty String", {}, true, 4},
        {"short String", ToBytes("12345"), false, 0},
        {"short String with an error", ToBytes("12345"), false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader reader;
        // Sets the error first and then returns the string, so the error is in place before the
        // proc asks LastError.
        reader.customRead = [&c](FakeReader& self, int32_t) {
            self.currentError = c.error;
            if (!c.emptyRecord) return MakeString(c.given);
            // A non-null record whose length is forced to 0, which differs from a null String.
            HostString empty = MakeString(ToBytes("x"));
            empty->length = 0;
            return empty;
        };
        StreamHandle record = RecordOver(reader);
        // The destination is pre-filled with 0xEE, so bytes written past what was delivered show
        // up.
        Bytes destination(10, 0xEE);
        int32_t count = 10;
        // The proc returns the LastError value, and count becomes what was delivered (0 or 5)
        // although 10 were wanted.
        EXPECT_EQ(ReaderReadProc(*record, destination.data(), count), c.error);
        EXPECT_EQ(count, static_cast<int32_t>(c.given.size()));
        EXPECT_EQ(record->readerTotal, static_cast<int32_t>(c.given.size()));
        EXPECT_TRUE(std::equal(c.given.begin(), c.given.end(), destination.begin()));
        EXPECT_TRUE(std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(c.given.size()), destination.end(),
                                [](unsigned char b) { return b == 0xEE; }))
            << "bytes padded";
        // One Read asking for exactly the wanted count, and one LastError call per read.
        EXPECT_EQ(reader.requested, std::vector<int32_t>{10});
        EXPECT_EQ(reader.lastErrorCalls, 1);
        // Whatever String came back has been released, even when it was empty.
        EXPECT_EQ(LiveStrings(), 0);
    }
}

TEST_F(ReaderProcTest, BytesBeyondTheWantedCountWaitForTheNextRead) {
    FakeReader reader;
    const Bytes twenty = ToBytes("ABCDEFGHIJKLMNOPQRST");
    reader.customRead = [&twenty](FakeReader& self, int32_t) {
        self.currentError = 0;
        // The first Read returns 20 bytes and every later one returns "uv".
        return MakeString(self.readCalls == 1 ? twenty : ToBytes("uv"));
    };
    StreamHandle record = RecordOver(reader);

    Bytes destination(12, 0xEE);
    int32_t count = 8;
    // Only 8 of the 20 bytes are wanted; the other 12 are held in the String for later calls.
    EXPECT_EQ(ReaderReadProc(*record, destination.data(), count), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 8), ToBytes("ABCDEFGH"));
    EXPECT_EQ(destination[8], 0xEE) << "written past the wanted count";
    EXPECT_EQ(record->readerTotal, 8);
    EXPECT_EQ(LiveStrings(), 1) << "the String with the rest is held";

    Bytes all(destination.begin(), destination.begin() + 8);
    // The next calls give IJKLMNOP from the held bytes, then only QRST, the 4 left. The third call
    // then asks the reader and gets "uv". That makes 8 + 8 + 4 + 2 = 22 bytes from two Read calls.
    for (const int32_t wanted : {8, 8, 8}) {
        count = wanted;
        EXPECT_EQ(ReaderReadProc(*record, destination.data(), count), 0);
        all.insert(all.end(), destination.begin(), destination.begin() + count);
    }
    EXPECT_EQ(all, ToBytes("ABCDEFGHIJKLMNOPQRSTuv"));
    EXPECT_EQ(reader.readCalls, 2) << "the reader was asked while bytes were held";
    EXPECT_EQ(record->readerTotal, 22);
    // Once the held bytes are used up, their String is released.
    EXPECT_EQ(LiveStrings(), 0);
}

TEST_F(ReaderProcTest, HeldBytesAreReleasedWithTheStream) {
    FakeReader reader;
    reader.customRead = [](FakeReader&, int32_t) { return MakeString(ToBytes("0123456789")); };
    StreamHandle record = RecordOver(reader);
    unsigned char destination[4];
    int32_t count = 4;
    ReaderReadProc(*record, destination, count);
    EXPECT_EQ(LiveStrings(), 1);
    // Destroying the record releases the String still holding six unread bytes.
    record.reset();
    EXPECT_EQ(LiveStrings(), 0);
}

TEST_F(ReaderProcTest, LastErrorIsCutToItsLowSixteenBits) {
    // The low 16 bits are kept and read as signed: 0x12345 gives 0x2345, 0x8000 gives INT16_MIN,
    // and -65536 gives 0.
    const std::pair<int32_t, int16_t> cases[] = {
        {0x12345, 0x2345}, {0x10000, 0}, {-1, -1}, {0x8000, INT16_MIN}, {0x7FFF, 0x7FFF}, {-65536, 0},
    };
    for (const auto& [lastError, expected] : cases) {
        SCOPED_TRACE(lastError);
        FakeReader reader;
        reader.customRead = [value = lastError](FakeReader& self, int32_t) {
            self.currentError = value;
            // A null String, so nothing is delivered and count comes back 0.
            return HostString{nullptr};
        };
        StreamHandle record = RecordOver(reader);
        unsigned char destination[4];
        int32_t count = 4;
        EXPECT_EQ(ReaderReadProc(*record, destination, count), expected);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(ReaderProcTest, LastErrorIsAskedAfterEveryReadAndTheTotalRunsOn) {
    // 50 bytes at no more than 20 per Read: calls of 32 get 20, 20, 10 and then 0.
    FakeReader reader(MixedData(50), 20);
    StreamHandle record = RecordOver(reader);
    unsigned char destination[32];
    int32_t total = 0;
    for (int call = 0; call < 4; ++call) {
        int32_t count = 32;
        EXPECT_EQ(ReaderReadProc(*record, destination, count), 0);
        total += count;
    }
    EXPECT_EQ(total, 50);
    // readerTotal accumulates across calls rather than restarting at each one.
    EXPECT_EQ(record->readerTotal, 50);
    EXPECT_EQ(reader.readCalls, 4);
    EXPECT_EQ(reader.lastErrorCalls, 4);
}

TEST_F(ReaderProcTest, MissingRoutinesAreNeverCalled) {
    FakeReader reader(ToBytes("data"));
    StreamHandle record = RecordOver(reader);
    // Without LastError, the proc fails and does not call Read at all.
    record->readerLastError = nullptr;
    unsigned char destination[4];
    int32_t count = 4;
    EXPECT_NE(ReaderReadProc(*record, destination, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader.readCalls, 0);
}

using WriterProcTest = HostTest;

TEST_F(WriterProcTest, HandsTheBytesOverAsOneStringAndReleasesIt) {
    FakeWriter writer;
    StreamHandle record = RecordOver(writer, true);
    const Bytes data = ToBytes("hello writer");
    // The whole buffer goes out as one Write and the proc reports all 12 bytes.
    EXPECT_EQ(WriterWriteProc(*record, data.data(), static_cast<int32_t>(data.size())), 12);
    EXPECT_EQ(writer.calls, std::vector<Bytes>{data});
    EXPECT_EQ(LiveStrings(), 0);
}

TEST_F(WriterProcTest, AFailingWriterIsSeenOnlyThroughItsLastError) {
    const Bytes data = ToBytes("abc");
    for (const bool withLastError : {true, false}) {
        SCOPED_TRACE(withLastError ? "interface writer" : "BinaryStream writer");
        FakeWriter writer;
        writer.failingCalls = {1};
        StreamHandle record = RecordOver(writer, withLastError);
        // With LastError the failure shows as 0 bytes written. Without it, the proc cannot tell
        // and reports all 3.
        EXPECT_EQ(WriterWriteProc(*record, data.data(), 3), withLastError ? 0 : 3);
        EXPECT_EQ(writer.calls.size(), 1u);
        // The next Write works again.
        EXPECT_EQ(WriterWriteProc(*record, data.data(), 3), 3);
    }
}

TEST_F(WriterProcTest, AMissingWriteRoutineIsNeverCalled) {
    FakeWriter writer;
    StreamHandle record = RecordOver(writer, true);
    // With no Write routine the proc writes nothing and reports 0.
    record->writerWrite = nullptr;
    const unsigned char byte = 1;
    EXPECT_EQ(WriterWriteProc(*record, &byte, 1), 0);
}

TEST(WriterProcWithoutHost, NoStringMeansAShortWrite) {
    // A host that cannot build Strings. This test does not use HostTest and installs its own host.
    InstallFakeHost({"REALBuildString"});
    FakeWriter writer;
    StreamHandle record = RecordOver(writer, true);
    const unsigned char byte = 1;
    EXPECT_EQ(WriterWriteProc(*record, &byte, 1), 0);
    EXPECT_TRUE(writer.calls.empty());
    // The record is released before the host is removed.
    record.reset();
    RemoveFakeHost();
}

TEST(NoSeekProcTest, EverySeekFails) {
    GzipStream record{};
    // NoSeekProc reports -1 for every offset, including 0.
    EXPECT_EQ(NoSeekProc(record, 0), -1);
    EXPECT_EQ(NoSeekProc(record, 100), -1);
}

// ----- files -------------------------------------------------------------

class FileProcTest : public HostTest {
protected:
    StreamHandle RecordOverFile(const std::filesystem::path& path, const char* mode) {
        StreamHandle record = NewRecord();
        // fopen may fail and leave file null; the tests check before relying on it.
        record->file = std::fopen(path.string().c_str(), mode);
        return record;
    }
    TempDir dir;
};

TEST_F(FileProcTest, ReadsToTheEndOfTheFile) {
    WriteFile(dir.File("empty"), {});
    StreamHandle empty = RecordOverFile(dir.File("empty"), "rb");
    ASSERT_NE(empty->file, nullptr);
    Bytes destination(kGzipBufferSize);
    int32_t count = kGzipBufferSize;
    // An empty file gives status 0 and a count of 0 rather than an error.
    EXPECT_EQ(FileReadProc(*empty, destination.data(), count), 0);
    EXPECT_EQ(count, 0);

    const Bytes hundred = MixedData(100);
    WriteFile(dir.File("hundred"), hundred);
    StreamHandle file = RecordOverFile(dir.File("hundred"), "rb");
    count = kGzipBufferSize;
    EXPECT_EQ(FileReadProc(*file, destination.data(), count), 0);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 100), hundred);
    count = kGzipBufferSize;
    // At the end of the file a further read is still status 0, with a count of 0.
    EXPECT_EQ(FileReadProc(*file, destination.data(), count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(FileProcTest, AReadErrorShowsWhenNothingCame) {
    StreamHandle directory = RecordOverFile(dir.Path(), "rb");
    if (directory->file == nullptr) GTEST_SKIP() << "this system does not open directories as files";
    unsigned char destination[16];
    int32_t count = 16;
    // Reading a directory fails with nothing delivered, so the status is 1.
    EXPECT_EQ(FileReadProc(*directory, destination, count), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(FileProcTest, SeeksToAbsolutePositions) {
    WriteFile(dir.File("seek"), ToBytes("0123456789"));
    StreamHandle file = RecordOverFile(dir.File("seek"), "rb");
    unsigned char byte = 0;
    int32_t count = 1;
    // Offsets are absolute from the start of the file; -1 is refused.
    EXPECT_EQ(FileSeekProc(*file, 7), 0);
    FileReadProc(*file, &byte, count);
    EXPECT_EQ(byte, '7');
    EXPECT_EQ(FileSeekProc(*file, 0), 0);
    count = 1;
    FileReadProc(*file, &byte, count);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(FileSeekProc(*file, -1), -1);
}

TEST_F(FileProcTest, WritesAndReportsWhatWasWritten) {
    const Bytes data = ToBytes("written");
    {
        StreamHandle file = RecordOverFile(dir.File("out"), "wb");
        EXPECT_EQ(FileWriteProc(*file, data.data(), 7), 7);
        // A count of 0 writes nothing and reports 0.
        EXPECT_EQ(FileWriteProc(*file, data.data(), 0), 0);
        EXPECT_EQ(FileWriteProc(*file, data.data(), 1), 1);
    }
    // The inner scope ends the handle before the file is read back.
    EXPECT_EQ(ReadFile(dir.File("out")), ToBytes("writtenw"));
}

#ifdef __linux__
TEST_F(FileProcTest, AFullDeviceTakesLessThanTheCount) {
    StreamHandle file = RecordOverFile("/dev/full", "wb");
    ASSERT_NE(file->file, nullptr);
    const Bytes block(kGzipBufferSize, 'x');
    // /dev/full rejects writes, so fewer bytes than asked are reported.
    EXPECT_LT(FileWriteProc(*file, block.data(), kGzipBufferSize), kGzipBufferSize);
}
#endif

}  // namespace
}  // namespace gzip_test
