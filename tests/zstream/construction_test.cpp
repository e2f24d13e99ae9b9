// The life of a compression object: the eleven constructors over files, host
// objects and a BinaryStream; sources and sinks that cannot be used; the
// idle side of a ZStream; writers whose Write cannot be found or fails; and
// destruction that finishes an open member before it lets the writer go.
#include <functional>

#include "zstream_test_support.h"

namespace zstream_test {
namespace {

class Construction : public ZStreamTest {
protected:
    void SetUp() override {
        ZStreamTest::SetUp();
        StartPlugins();
    }
};

// Output of a write stream: where to find the bytes once the object is closed.
struct WriteCase {
    const char* label;
    std::function<ObjectRef()> construct;
    std::function<std::string()> output;
    ObjectRef givenBuffer;  // nil: the default block
};

TEST_F(Construction, EveryWritingConstructorCompressesIntoItsSink) {
    const std::string data = NoiseData(20000) + TextData(30000);
    const ObjectRef writer = NewWriter();
    const ObjectRef idleReader = NewReader("");
    const ObjectRef block = host().NewMemoryBlock(100);
    const ObjectRef binaryStream = host().NewBinaryStream();
    const auto file = [this](const char* name) { return [this, name] { return ReadFile(PathOf(name)); }; };
    const auto logged = [this, writer] { return LogOf(writer)->bytes; };

    const WriteCase cases[] = {
        {"ZStream over a file", [&] { return host().Construct("ZStream", FileItem("a.gz"), true); }, file("a.gz"), {}},
        {"ZStream over objects", [&] { return host().Construct("ZStream", true, writer, idleReader); }, logged, {}},
        {"ZStreamWriter over a file", [&] { return host().Construct("ZStreamWriter", FileItem("b.gz")); },
         file("b.gz"), {}},
        {"ZStreamWriter over a writer", [&] { return host().Construct("ZStreamWriter", writer); }, logged, {}},
        {"ZStreamWriter over a file with a Buffer",
         [&] { return host().Construct("ZStreamWriter", FileItem("c.gz"), block); }, file("c.gz"), block},
        {"ZStreamWriter over a writer with a Buffer", [&] { return host().Construct("ZStreamWriter", writer, block); },
         logged, block},
        {"ZStreamWriter over a BinaryStream", [&] { return host().Construct("ZStreamWriter", binaryStream, true); },
         [&] { return host().BinaryStreamBytes(binaryStream); }, {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.label);
        LogOf(writer)->bytes.clear();
        std::string output;
        {
            const ObjectRef stream = c.construct();
            EXPECT_EQ(LastError(stream), 0);
            if (stream.ClassName() == "ZStreamWriter") {
                const ObjectRef buffer = stream.Get("Buffer").AsObject();
                if (c.givenBuffer) {
                    EXPECT_EQ(buffer.Handle(), c.givenBuffer.Handle());
                } else {
                    EXPECT_EQ(host().MemoryBlockSize(buffer), 4096);
                }
            }
            stream.Call("Write", data);
            EXPECT_EQ(LastError(stream), 0);
            stream.Call("Close");
            EXPECT_EQ(LastError(stream), 0);
            output = c.output();
        }
        ASSERT_GE(output.size(), 18u + kFinishedDeflateEnd.size());
        EXPECT_EQ(output.substr(0, 10), kMemberHeader);
        EXPECT_EQ(output.substr(output.size() - 14, 6), kFinishedDeflateEnd);
        EXPECT_EQ(output.substr(output.size() - 8), LittleEndian32(Crc32(data)) + LittleEndian32(50000));
        EXPECT_EQ(Gunzip(output), data);
    }
    EXPECT_EQ(ScriptOf(idleReader).readCalls, 0);
}

struct ReadCase {
    const char* label;
    std::function<ObjectRef()> construct;
    ObjectRef givenBuffer;
};

TEST_F(Construction, EveryReadingConstructorDecompressesFromItsSource) {
    const std::string data = TextData(70000);
    const std::string member = Gzip(data);
    WriteFile(PathOf("in.gz"), member);
    const ObjectRef idleWriter = NewWriter();
    const ObjectRef block = host().NewMemoryBlock(100);
    const auto reader = [this, &member] { return NewReader(member, 777); };

    const ReadCase cases[] = {
        {"ZStream over a file", [&] { return host().Construct("ZStream", FileItem("in.gz"), false); }, {}},
        {"ZStream over objects", [&] { return host().Construct("ZStream", false, idleWriter, reader()); }, {}},
        {"ZStreamReader over a file", [&] { return host().Construct("ZStreamReader", FileItem("in.gz")); }, {}},
        {"ZStreamReader over a reader", [&] { return host().Construct("ZStreamReader", reader()); }, {}},
        {"ZStreamReader over a file with a Buffer",
         [&] { return host().Construct("ZStreamReader", FileItem("in.gz"), block); }, block},
        {"ZStreamReader over a reader with a Buffer",
         [&] { return host().Construct("ZStreamReader", reader(), block); }, block},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ObjectRef stream = c.construct();
        EXPECT_EQ(LastError(stream), 0);
        if (stream.ClassName() == "ZStreamReader") {
            const ObjectRef buffer = stream.Get("Buffer").AsObject();
            if (c.givenBuffer) {
                EXPECT_EQ(buffer.Handle(), c.givenBuffer.Handle());
            } else {
                EXPECT_EQ(host().MemoryBlockSize(buffer), 4096);
            }
        }
        EXPECT_EQ(ReadAll(stream, 5000), data);
        EXPECT_EQ(LastError(stream), 0);
    }
    EXPECT_TRUE(LogOf(idleWriter)->writes.empty());
}

// Without a usable source or sink nothing opens: error value 1, and the
// Buffer is set all the same. A nil FolderItem or a nil object on the active
// side leaves the host unasked for a path.
TEST_F(Construction, NilSourcesAndSinksLeaveTheObjectClosedWithErrorOne) {
    const ObjectRef block = host().NewMemoryBlock(64);
    const ObjectRef idleReader = NewReader(Gzip("idle"));
    const ObjectRef idleWriter = NewWriter();
    struct NilCase {
        const char* className;
        std::vector<standin::Arg> arguments;
        bool givenBuffer;
    };
    const NilCase cases[] = {
        {"ZStream", {Nil{"FolderItem"}, true}, false},
        {"ZStream", {Nil{"FolderItem"}, false}, false},
        {"ZStream", {true, nullptr, idleReader}, false},
        {"ZStream", {false, idleWriter, nullptr}, false},
        {"ZStreamReader", {Nil{"FolderItem"}}, false},
        {"ZStreamReader", {Nil{"IBinaryStreamReader"}}, false},
        {"ZStreamReader", {Nil{"FolderItem"}, block}, true},
        {"ZStreamReader", {Nil{"IBinaryStreamReader"}, block}, true},
        {"ZStreamWriter", {Nil{"FolderItem"}}, false},
        {"ZStreamWriter", {Nil{"IBinaryStreamWriter"}}, false},
        {"ZStreamWriter", {Nil{"FolderItem"}, block}, true},
        {"ZStreamWriter", {Nil{"IBinaryStreamWriter"}, block}, true},
        {"ZStreamWriter", {Nil{"BinaryStream"}, true}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const NilCase& c = cases[i];
        SCOPED_TRACE(std::string(c.className) + " case " + std::to_string(i));
        const ObjectRef stream = host().New(c.className);
        stream.CallWith("Constructor", c.arguments);
        EXPECT_EQ(LastError(stream), 1);
        if (stream.ClassName() != "ZStream") {
            const ObjectRef buffer = stream.Get("Buffer").AsObject();
            EXPECT_EQ(buffer.Handle() == block.Handle(), c.givenBuffer);
            EXPECT_EQ(host().MemoryBlockSize(buffer), c.givenBuffer ? 64 : 4096);
        }
        if (stream.ClassName() != "ZStreamWriter") {
            EXPECT_TRUE(stream.Call("Read", 10).IsNil());
        }
    }
    EXPECT_EQ(host().CallCount("REALpathFromFolderItem"), 0);
    EXPECT_EQ(ScriptOf(idleReader).readCalls, 0);
    EXPECT_TRUE(LogOf(idleWriter)->writes.empty());
}

TEST_F(Construction, UnopenableFilesLeaveTheObjectClosedWithErrorOne) {
    const std::function<ObjectRef()> cases[] = {
        [&] { return host().Construct("ZStreamReader", FileItem("missing.gz")); },
        [&] { return host().Construct("ZStreamReader", host().NewFolderItemWithoutPath()); },
        [&] { return host().Construct("ZStream", FileItem("missing.gz"), false); },
        [&] { return host().Construct("ZStreamWriter", FileItem("no-such-folder/out.gz")); },
        [&] { return host().Construct("ZStream", FileItem("no-such-folder/out.gz"), true); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const ObjectRef stream = cases[i]();
        EXPECT_EQ(LastError(stream), 1);
        EXPECT_EQ(Integer(stream, "Position"), 0);
        if (stream.ClassName() != "ZStream") {
            EXPECT_EQ(host().MemoryBlockSize(stream.Get("Buffer").AsObject()), 4096);
        }
    }
    EXPECT_EQ(host().CallCount("REALpathFromFolderItem"), 5);  // each FolderItem once, the one without a path too
}

// A ZStream made over both objects works on the side that `write` names and
// keeps the other, untouched, until it is destroyed.
TEST_F(Construction, AZStreamHoldsItsIdleSideUntilDestroyed) {
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "writing" : "reading");
        const ObjectRef writer = NewWriter();
        const ObjectRef reader = NewReader(Gzip("from the reader"));
        {
            const ObjectRef stream = host().Construct("ZStream", write, writer, reader);
            EXPECT_EQ(LastError(stream), 0);
            EXPECT_EQ(writer.RefCount(), 2);
            EXPECT_EQ(reader.RefCount(), 2);
            if (write) {
                stream.Call("Write", "to the writer");
                stream.Call("Close");
                EXPECT_EQ(Gunzip(LogOf(writer)->bytes), "to the writer");
                EXPECT_EQ(ScriptOf(reader).readCalls, 0);
            } else {
                EXPECT_EQ(ReadAll(stream), "from the reader");
                stream.Call("Close");
                EXPECT_TRUE(LogOf(writer)->writes.empty());
            }
            EXPECT_EQ(writer.RefCount(), 2);  // Close lets nothing go
            EXPECT_EQ(reader.RefCount(), 2);
        }
        EXPECT_EQ(writer.RefCount(), 1);
        EXPECT_EQ(reader.RefCount(), 1);
    }
}

TEST_F(Construction, ABinaryStreamGetsTheGzipFramingOnlyWhenAskedFor) {
    const std::string data = TextData(3000);
    for (const bool includeHeader : {true, false}) {
        SCOPED_TRACE(includeHeader ? "with header" : "without header");
        const ObjectRef binaryStream = host().NewBinaryStream();
        const ObjectRef stream = host().Construct("ZStreamWriter", binaryStream, includeHeader);
        EXPECT_EQ(host().BinaryStreamWriteCount(binaryStream), includeHeader ? 1 : 0);
        stream.Call("Write", data);
        stream.Call("Close");
        EXPECT_EQ(LastError(stream), 0);
        const std::string output = host().BinaryStreamBytes(binaryStream);
        if (includeHeader) {
            EXPECT_EQ(output.substr(0, 10), kMemberHeader);
            EXPECT_EQ(Gunzip(output), data);
        } else {
            ASSERT_GE(output.size(), kFinishedDeflateEnd.size());
            EXPECT_EQ(output.substr(output.size() - 6), kFinishedDeflateEnd);
            EXPECT_EQ(RawInflate(output), data);
        }
    }
}

// The object's last reference is the only one left on the writer: were the
// writer let go before the member is finished, the finishing Writes would
// reach a dead object, which the host reports.
TEST_F(Construction, DestroyingAnOpenWriterFinishesTheMemberBeforeLettingTheWriterGo) {
    const std::string data = TextData(5000);
    std::shared_ptr<WriterLog> log;
    {
        ObjectRef writer = NewWriter();
        log = LogOf(writer);
        const ObjectRef stream = host().Construct("ZStreamWriter", writer);
        writer.Reset();
        stream.Call("Write", data);
        EXPECT_EQ(host().LiveObjectsOf("TestWriter"), 1u);
    }
    EXPECT_EQ(host().LiveObjectsOf("TestWriter"), 0u);
    EXPECT_TRUE(host().Violations().empty());
    EXPECT_EQ(Gunzip(log->bytes), data);
    EXPECT_EQ(log->bytes.substr(log->bytes.size() - 14, 6), kFinishedDeflateEnd);

    host().Construct("ZStreamWriter", FileItem("destroyed.gz")).Call("Write", data);
    EXPECT_EQ(Gunzip(ReadFile(PathOf("destroyed.gz"))), data);
}

// A writer whose Write routine is not found is never called: on the active
// side the stream does not open; on the idle side of a ZStream it does not
// matter. Either way the writer is held like any other.
TEST_F(Construction, AWriterWithoutAWriteRoutineKeepsTheStreamFromOpening) {
    const ObjectRef muted = host().New("MutedWriter");
    const ObjectRef reader = NewReader(Gzip("still readable"));
    const ObjectRef writers[] = {
        host().Construct("ZStreamWriter", muted),
        host().Construct("ZStreamWriter", muted, host().NewMemoryBlock(8)),
        host().Construct("ZStream", true, muted, reader),
    };
    for (const ObjectRef& stream : writers) {
        EXPECT_EQ(LastError(stream), 1) << stream.ClassName();
        stream.Call("Write", "ignored");
        EXPECT_EQ(LastError(stream), 1);
    }
    EXPECT_EQ(muted.RefCount(), 4);
    EXPECT_EQ(ScriptOf(reader).readCalls, 0);

    const ObjectRef readingStream = host().Construct("ZStream", false, muted, reader);
    EXPECT_EQ(LastError(readingStream), 0);
    EXPECT_EQ(ReadAll(readingStream), "still readable");
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(Construction, WithoutTheLookUpCallbacksNoWriterIsOpened) {
    StartPlugins(Settings().Without("GetInterfaceRoutine"));
    {
        const ObjectRef writer = NewWriter();
        EXPECT_EQ(LastError(host().Construct("ZStreamWriter", writer)), 1);
        EXPECT_EQ(LastError(host().Construct("ZStreamReader", NewReader(Gzip("x")))), 1);
        EXPECT_TRUE(LogOf(writer)->writes.empty());
        // Write and LastError of the writer, Read and LastError of the reader,
        // each asked for anew while the host lacks the callback.
        EXPECT_EQ(host().AskCount("GetInterfaceRoutine"), 4);
        const ObjectRef binaryStream = host().NewBinaryStream();
        EXPECT_EQ(LastError(host().Construct("ZStreamWriter", binaryStream, true)), 0);
    }

    StartPlugins(Settings().Without("REALLoadObjectMethod"));
    const ObjectRef unreachable = host().NewBinaryStream();
    const ObjectRef stream = host().Construct("ZStreamWriter", unreachable, true);
    EXPECT_EQ(LastError(stream), 1);
    stream.Call("Close");
    EXPECT_EQ(host().BinaryStreamWriteCount(unreachable), 0);
}

// A writer that reports a failed Write through its LastError makes that
// write short (error value 1); a later Write that all goes in leaves 0.
TEST_F(Construction, AFailingWriterShowsAsAShortWrite) {
    const ObjectRef writer = NewWriter();
    LogOf(writer)->failingCalls = {2};  // the first full output buffer, after the header
    const ObjectRef stream = host().Construct("ZStreamWriter", writer);
    stream.Call("Write", NoiseData(100000));  // fills the output buffer more than once
    EXPECT_EQ(LastError(stream), 1);
    stream.Call("Write", "more");
    EXPECT_EQ(LastError(stream), 0);
}

// An object on which no Constructor ran has no stream: each class's counts
// read 0 and its methods do nothing.
TEST_F(Construction, AnObjectWithoutAConstructorHasNothingToRelease) {
    struct Case {
        const char* className;
        std::vector<const char*> zeroProperties;
        bool reads;        // Read and EOF
        bool hasBuffer;
        bool readsBlocks;  // ReadBlock
    };
    const Case cases[] = {
        {"ZStream", {"ErrorValue", "Position"}, true, false, false},
        {"ZStreamReader", {"Position", "CompressedBytesRead", "CompressedBytesProcessed"}, true, true, true},
        {"ZStreamWriter", {"Position", "CRC", "CompressedSize", "UncompressedSize"}, false, true, false},
    };
    const std::size_t liveBefore = host().LiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const ObjectRef stream = host().New(c.className);
        for (const char* property : c.zeroProperties) EXPECT_EQ(Integer(stream, property), 0) << property;
        EXPECT_EQ(LastError(stream), 0);
        if (c.reads) {
            EXPECT_TRUE(stream.Call("Read", 10).IsNil());
            EXPECT_FALSE(stream.Call("EOF").AsBoolean());
        }
        if (c.hasBuffer) {
            EXPECT_TRUE(stream.Get("Buffer").IsNil());
        }
        if (c.readsBlocks) {
            EXPECT_EQ(stream.Call("ReadBlock").AsInteger(), -2);
        }
        stream.Call("Close");
        EXPECT_EQ(LastError(stream), 0);
    }
    EXPECT_EQ(host().LiveObjects(), liveBefore);
}

// Running a Constructor again finishes the stream of the first one and lets
// its objects go, so nothing the first one took is leaked.
TEST_F(Construction, ARepeatedConstructorLetsGoOfTheFirstOne) {
    const ObjectRef first = NewWriter();
    const ObjectRef second = NewWriter();
    const ObjectRef stream = host().Construct("ZStreamWriter", first);
    stream.Call("Write", "first");
    stream.Call("Constructor", second);
    EXPECT_EQ(Gunzip(LogOf(first)->bytes), "first");
    EXPECT_EQ(first.RefCount(), 1);
    EXPECT_EQ(second.RefCount(), 2);
    stream.Call("Write", "second");
    stream.Call("Close");
    EXPECT_EQ(Gunzip(LogOf(second)->bytes), "second");
}

// A reader's earlier stream is let go as well, even one that had failed: a
// read stream's failure loses nothing of the host's, so the new stream opens.
TEST_F(Construction, ARepeatedConstructorOnAReaderReadsFromTheSecondReader) {
    const std::string corrupt = Gzip("first") + kMemberHeader + std::string(8, '\xFF');
    for (const bool firstFailed : {false, true}) {
        SCOPED_TRACE(firstFailed ? "the first stream failed" : "the first stream was sound");
        const ObjectRef first = NewReader(firstFailed ? corrupt : Gzip("first"));
        const ObjectRef second = NewReader(Gzip("second"));
        const ObjectRef stream = host().Construct("ZStreamReader", first);
        EXPECT_EQ(stream.Call("Read", 100).AsString().Str(), "first");
        EXPECT_EQ(LastError(stream), firstFailed ? -3 : 0);
        stream.Call("Constructor", second);
        EXPECT_EQ(LastError(stream), 0);
        EXPECT_EQ(first.RefCount(), 1);
        EXPECT_EQ(second.RefCount(), 2);
        EXPECT_EQ(ReadAll(stream), "second");
    }
}

// The counts that a Close kept belong to the member it finished: a later
// construction starts from 0, and one that fails reports 0 for each, as a
// writer whose only construction failed does.
TEST_F(Construction, AFailedConstructionReportsNoCounts) {
    const ObjectRef failed = host().Construct("ZStreamWriter", FileItem("no-such-folder/out.gz"));
    const ObjectRef repeated = host().Construct("ZStreamWriter", FileItem("first.gz"));
    repeated.Call("Write", "abc");
    repeated.Call("Constructor", Nil{"FolderItem"});
    EXPECT_EQ(Gunzip(ReadFile(PathOf("first.gz"))), "abc");
    for (const ObjectRef* stream : {&failed, &repeated}) {
        EXPECT_EQ(LastError(*stream), 1);
        EXPECT_EQ(Integer(*stream, "CRC"), 0);
        EXPECT_EQ(Integer(*stream, "UncompressedSize"), 0);
        EXPECT_EQ(Integer(*stream, "CompressedSize"), 0);
    }
}

// A repeated Constructor whose implicit Close cannot finish the earlier
// member must not hide that loss behind a new stream: the failure stays the
// error value and nothing opens (the new writer, and the reader a ZStream is
// given with it, are held unused until the object lets them go). A further
// Constructor then starts afresh.
TEST_F(Construction, ARepeatedConstructorKeepsAFailedFinishOfTheEarlierMember) {
    using Constructor = void (*)(const ObjectRef& stream, const ObjectRef& writer, const ObjectRef& reader);
    struct Case {
        const char* className;
        bool hasCounts;  // the class has the count properties
        Constructor construct;
    };
    const Case cases[] = {
        {"ZStreamWriter", true, [](const ObjectRef& stream, const ObjectRef& writer, const ObjectRef&) {
             stream.Call("Constructor", writer);
         }},
        {"ZStream", false, [](const ObjectRef& stream, const ObjectRef& writer, const ObjectRef& reader) {
             stream.Call("Constructor", true, writer, reader);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const ObjectRef first = NewWriter();
        LogOf(first)->failingCalls = {2, 3, 4, 5};  // everything after the header
        const ObjectRef second = NewWriter();
        const ObjectRef reader = NewReader("");
        {
            const ObjectRef stream = host().New(c.className);
            c.construct(stream, first, reader);
            stream.Call("Write", "abc");
            ASSERT_EQ(LastError(stream), 0);

            c.construct(stream, second, reader);
            EXPECT_EQ(LastError(stream), -1);
            EXPECT_EQ(first.RefCount(), 1);
            EXPECT_EQ(second.RefCount(), 2);
            if (c.hasCounts) {
                EXPECT_EQ(Integer(stream, "UncompressedSize"), 0);
            }
            stream.Call("Write", "lost");  // on a closed object: nothing changes
            EXPECT_EQ(LastError(stream), -1);
            EXPECT_TRUE(LogOf(second)->writes.empty());

            c.construct(stream, second, reader);
            EXPECT_EQ(LastError(stream), 0);
            EXPECT_EQ(second.RefCount(), 2);
            stream.Call("Write", "again");
            stream.Call("Close");
            EXPECT_EQ(LastError(stream), 0);
            EXPECT_EQ(Gunzip(LogOf(second)->bytes), "again");
        }
        EXPECT_EQ(second.RefCount(), 1);
        EXPECT_EQ(reader.RefCount(), 1) << "the object kept a reference to its reader";
    }
}

}  // namespace
}  // namespace zstream_test
