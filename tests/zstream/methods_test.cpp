// The methods that move data and position a stream, and the error value each
// leaves: Write, WriteBlock, Read, ReadBlock and Seek; the counts they refuse,
// a corrupt member, and the one String that each Read builds.
#include <limits>

#include "zstream_test_support.h"

namespace zstream_test {
namespace {

class Methods : public ZStreamTest {
protected:
    void SetUp() override {
        ZStreamTest::SetUp();
        StartPlugins();
    }

    // A reader whose construction failed: closed, error value 1.
    ObjectRef FailedReader() { return host().Construct("ZStreamReader", FileItem("missing.gz")); }
};

TEST_F(Methods, WriteChangesTheErrorValueOnlyWhenItWrites) {
    const ObjectRef stream = host().Construct("ZStreamWriter", FileItem("out.gz"));
    stream.Call("Seek", 2, false);  // two zero bytes of data, and 2 as the error value
    ASSERT_EQ(LastError(stream), 2);
    stream.Call("Write", nullptr);
    EXPECT_EQ(LastError(stream), 2);
    stream.Call("Write", host().NewEmptyString());
    EXPECT_EQ(LastError(stream), 2);
    stream.Call("Write", "abc");
    EXPECT_EQ(LastError(stream), 0);
    stream.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), std::string("\0\0abc", 5));

    const ObjectRef failed = host().Construct("ZStreamWriter", FileItem("no-such-folder/x.gz"));
    failed.Call("Write", "abc");
    EXPECT_EQ(LastError(failed), 1);

    // The gzip layer refuses to write to a read stream: a short write.
    WriteGzipFile("in.gz", "text");
    const ObjectRef reading = host().Construct("ZStream", FileItem("in.gz"), false);
    reading.Call("Write", "abc");
    EXPECT_EQ(LastError(reading), 1);
    EXPECT_EQ(ReadAll(reading), "text");
}

// WriteBlock compresses the first count bytes of the Buffer; a count of 0
// changes nothing, and one outside the Buffer is refused whole.
TEST_F(Methods, WriteBlockCompressesExactlyTheFirstCountBytesOfTheBuffer) {
    const ObjectRef block = host().NewMemoryBlock(10);
    host().WriteMemoryBlock(block, 0, "0123456789");
    const ObjectRef stream = host().Construct("ZStreamWriter", FileItem("out.gz"), block);
    stream.Call("Seek", 2, false);
    struct Step {
        int32_t count;
        int32_t errorValue;
    };
    const Step steps[] = {{0, 2}, {5, 0}, {-1, 1}, {11, 1}, {std::numeric_limits<int32_t>::min(), 1}, {10, 0}};
    for (const Step& step : steps) {
        stream.Call("WriteBlock", step.count);
        EXPECT_EQ(LastError(stream), step.errorValue) << "WriteBlock(" << step.count << ")";
    }
    EXPECT_EQ(Integer(stream, "UncompressedSize"), 17);
    stream.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), std::string("\0\0", 2) + "01234" + "0123456789");

    // Closed: nothing happens, not even the refusal of a bad count.
    stream.Call("WriteBlock", -1);
    EXPECT_EQ(LastError(stream), 0);
}

TEST_F(Methods, ReadRefusesCountsItCannotServe) {
    WriteGzipFile("in.gz", "0123456789");
    const ObjectRef stream = host().Construct("ZStreamReader", FileItem("in.gz"));
    struct Step {
        int32_t count;
        int32_t errorValue;
    };
    const Step steps[] = {
        {0, 2},                                    // nothing asked: unchanged
        {-1, -2},                                  // no such count
        {std::numeric_limits<int32_t>::max(), -2}, // count + 1 is no Integer
        {300 * 1024 * 1024, -4},                   // a String the host will not build
    };
    for (const Step& step : steps) {
        stream.Call("Seek", 2, false);
        ASSERT_EQ(LastError(stream), 2);
        EXPECT_TRUE(stream.Call("Read", step.count).IsNil()) << "Read(" << step.count << ")";
        EXPECT_EQ(LastError(stream), step.errorValue) << "Read(" << step.count << ")";
    }
    EXPECT_EQ(stream.Call("Read", 3).AsString().Str(), "234");
    EXPECT_EQ(LastError(stream), 0);

    const ObjectRef failed = FailedReader();
    EXPECT_TRUE(failed.Call("Read", 5).IsNil());
    EXPECT_EQ(LastError(failed), 1);
    stream.Call("Close");
    EXPECT_TRUE(stream.Call("Read", -1).IsNil());
    EXPECT_EQ(LastError(stream), 0);
}

TEST_F(Methods, ReadOfTenWithFourLeftAndThenTheEnd) {
    WriteGzipFile("in.gz", "abcdefghijklmn");
    const ObjectRef stream = host().Construct("ZStream", FileItem("in.gz"), false);
    EXPECT_EQ(stream.Call("Read", 10).AsString().Str(), "abcdefghij");
    const StringRef rest = stream.Call("Read", 10).AsString();
    EXPECT_EQ(rest.Str(), "klmn");
    EXPECT_EQ(LastError(stream), 0);
    for (int i = 0; i < 2; ++i) {
        const StringRef end = stream.Call("Read", 10).AsString();
        EXPECT_FALSE(end.IsNull());  // a String of length 0, not nil
        EXPECT_EQ(end.Length(), 0);
        EXPECT_EQ(LastError(stream), 0);  // the end of the data is no error
    }
}

// The error value is the write stream's status: 0 while the writing has not
// failed, -1 once the sink has.
TEST_F(Methods, ReadOnAWriteStreamGivesAnEmptyString) {
    const ObjectRef stream = host().Construct("ZStream", FileItem("out.gz"), true);
    const StringRef got = stream.Call("Read", 5).AsString();
    EXPECT_FALSE(got.IsNull());
    EXPECT_EQ(got.Length(), 0);
    EXPECT_EQ(LastError(stream), 0);

    const ObjectRef sink = NewWriter();
    LogOf(sink)->failingCalls = {2};  // the first full buffer, after the header
    const ObjectRef failing = host().Construct("ZStream", true, sink, NewReader(""));
    failing.Call("Write", NoiseData(100000));
    ASSERT_EQ(LastError(failing), 1);
    const StringRef none = failing.Call("Read", 5).AsString();
    EXPECT_FALSE(none.IsNull());
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(LastError(failing), -1);
}

// A first member in order, then a second one whose deflate data is broken:
// the bytes before the fault come out, with -3, and -3 stays.
TEST_F(Methods, ACorruptMemberReadsUpToTheFault) {
    WriteFile(PathOf("corrupt.gz"), Gzip("hello") + kMemberHeader + std::string(8, '\xFF'));
    const ObjectRef stream = host().Construct("ZStreamReader", FileItem("corrupt.gz"));
    EXPECT_EQ(stream.Call("Read", 100).AsString().Str(), "hello");
    EXPECT_EQ(LastError(stream), -3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(stream.Call("Read", 100).AsString().Length(), 0);
        EXPECT_EQ(LastError(stream), -3);
        EXPECT_EQ(stream.Call("ReadBlock").AsInteger(), -1);
        EXPECT_EQ(LastError(stream), -3);
    }
    stream.Call("Close");
    EXPECT_EQ(LastError(stream), -3);  // closing reports the stream's failure
}

// Read builds exactly one String per call that reaches the gzip layer; the
// block calls build none and make no block.
TEST_F(Methods, OnlyReadBuildsAStringAndOnlyOne) {
    const std::string data = TextData(20000);
    WriteGzipFile("in.gz", data);
    const ObjectRef blockWriter = NewBlockWriter();
    const ObjectRef sources[] = {host().Construct("ZStreamReader", FileItem("in.gz")),
                                 host().Construct("ZStreamReader", NewReader(Gzip(data), 500))};
    const ObjectRef sink = host().Construct("ZStreamWriter", FileItem("out.gz"));
    for (const ObjectRef& stream : sources) {
        stream.Call("Bind", blockWriter);
        const int built = host().CallCount("REALBuildString");
        const int blocks = host().CallCount("newMemoryBlock");
        stream.Call("Read", 0);
        EXPECT_EQ(host().CallCount("REALBuildString"), built);
        for (int i = 1; i <= 3; ++i) {
            stream.Call("Read", 100);
            EXPECT_EQ(host().CallCount("REALBuildString"), built + i);
        }
        stream.Call("ReadBlock");
        stream.Call("ProcessBoundBlock");
        sink.Call("WriteBlock", 4096);
        EXPECT_EQ(host().CallCount("REALBuildString"), built + 3);
        EXPECT_EQ(host().CallCount("newMemoryBlock"), blocks);
    }
}

TEST_F(Methods, ReadBlockFillsTheBufferAndEndsWithZero) {
    const std::string data = TextData(10000);
    WriteGzipFile("in.gz", data);
    const ObjectRef stream = host().Construct("ZStreamReader", FileItem("in.gz"));
    const ObjectRef buffer = stream.Get("Buffer").AsObject();
    std::string all;
    for (int calls = 0; calls < 10; ++calls) {
        const int32_t count = stream.Call("ReadBlock").AsInteger();
        EXPECT_EQ(LastError(stream), 0);
        if (count == 0) break;
        ASSERT_GT(count, 0);
        EXPECT_LE(count, 4096);
        all += host().MemoryBlockBytes(buffer).substr(0, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(all, data);
    EXPECT_EQ(stream.Call("ReadBlock").AsInteger(), 0);
    EXPECT_EQ(LastError(stream), 0);

    stream.Call("Close");
    EXPECT_EQ(stream.Call("ReadBlock").AsInteger(), -2);
    EXPECT_EQ(LastError(stream), 0);  // a closed object keeps its error value
    const ObjectRef failed = FailedReader();
    EXPECT_EQ(failed.Call("ReadBlock").AsInteger(), -2);
    EXPECT_EQ(LastError(failed), 1);
}

// Seek leaves the position reached in the error value, or -1; 0 when it has
// nothing to do.
TEST_F(Methods, SeekLeavesThePositionInTheErrorValue) {
    const std::string data = TextData(1000);
    WriteGzipFile("in.gz", data);
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    struct Step {
        int32_t offset;
        bool relative;
        int32_t errorValue;
    };
    const Step steps[] = {
        {100, false, 100}, {50, true, 150}, {-100, true, 50},  // backward: from the start again
        {-1, false, -1},   {0, true, 0},    {2000, false, -1},  // past the end
    };
    for (const Step& step : steps) {
        reader.Call("Seek", step.offset, step.relative);
        EXPECT_EQ(LastError(reader), step.errorValue) << step.offset << (step.relative ? " relative" : "");
    }
    EXPECT_EQ(Integer(reader, "Position"), 1000);  // where the failed skip ended
    reader.Call("Seek", 100, false);
    EXPECT_EQ(reader.Call("Read", 5).AsString().Str(), data.substr(100, 5));

    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"));
    writer.Call("Write", "ab");
    writer.Call("Seek", 3, true);
    EXPECT_EQ(LastError(writer), 5);
    writer.Call("Seek", 4, false);
    EXPECT_EQ(LastError(writer), -1);  // a write stream never moves back
    writer.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), std::string("ab\0\0\0", 5));

    const ObjectRef failed = FailedReader();
    failed.Call("Seek", 5, false);
    EXPECT_EQ(LastError(failed), 0);  // replaces the 1 of the failed construction
}

// A plain file read from its start is positioned directly: the largest
// Integer is a position it reaches.
TEST_F(Methods, ASeekOverAPlainFileReachesTheLargestInteger) {
    constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
    WriteFile(PathOf("plain.txt"), "plain text, no gzip magic");
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("plain.txt"));
    reader.Call("Seek", kLargest, false);
    EXPECT_EQ(LastError(reader), kLargest);
    EXPECT_EQ(Integer(reader, "Position"), kLargest);
    reader.Call("Seek", 6, false);
    EXPECT_EQ(reader.Call("Read", 4).AsString().Str(), "text");
}

// A relative Seek by 0 reaches nothing: the reader is not asked, the position
// stays.
TEST_F(Methods, ARelativeSeekByZeroDoesNothingButClearTheErrorValue) {
    const ObjectRef source = NewReader(Gzip(TextData(50000)), 1000);
    const ObjectRef stream = host().Construct("ZStreamReader", source);
    stream.Call("Seek", 3000, false);
    ASSERT_EQ(LastError(stream), 3000);
    const int readCalls = ScriptOf(source).readCalls;
    stream.Call("Seek", 0, true);
    EXPECT_EQ(LastError(stream), 0);
    EXPECT_EQ(ScriptOf(source).readCalls, readCalls);
    EXPECT_EQ(Integer(stream, "Position"), 3000);
    // A reader object cannot be rewound.
    stream.Call("Seek", -1, true);
    EXPECT_EQ(LastError(stream), -1);
}

}  // namespace
}  // namespace zstream_test
