// Host code that acts back on a compression object while one of its block
// calls runs: a reader whose Read, or a writer whose Write, sets the object's
// Buffer to another block or resizes it, and a bound block writer that
// unbinds itself from inside its WriteBlock. No case may touch memory that
// the host freed or that lies outside the block (the sanitizer stage sees
// every such touch); a changed Buffer ends the block call as a failure, never
// with bytes claimed in a block that does not hold them; and the host's
// accounting stays balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "robustness_support.h"

namespace robustness {
namespace {

constexpr int32_t kFailed = -1;

// What host code does to the object's Buffer from inside a Read or Write.
enum class Act {
    Nothing,
    ReplaceBuffer,  // sets the Buffer to a new block; the old one has no other holder
    ShrinkBuffer,   // resizes the block to 16 bytes, which moves its bytes
    GrowBuffer,     // resizes it to twice its size, which moves them too
    FailWrite,      // (writer only) the Write fails: LastError 1
    Unbind,         // calls Bind with nil on the object
};

const char* Describe(Act act) {
    switch (act) {
        case Act::Nothing: return "nothing";
        case Act::ReplaceBuffer: return "replaces the Buffer";
        case Act::ShrinkBuffer: return "shrinks the Buffer";
        case Act::GrowBuffer: return "grows the Buffer";
        case Act::FailWrite: return "fails";
        case Act::Unbind: return "unbinds";
    }
    return "?";
}

class ActingBack : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // Serves `source` 1000 bytes per Read; the `readerActsAt`-th Read acts.
        host().DefineClass("ActingReader", "IBinaryStreamReader")
            .Method("Read(count as Integer) as String",
                    [this](int32_t count) {
                        ++readCalls;
                        if (readCalls == readerActsAt) ActOn(*target, readerAct);
                        const std::size_t served =
                            std::min({static_cast<std::size_t>(count), std::size_t{1000}, source.size() - position});
                        const std::string piece = source.substr(position, served);
                        position += served;
                        return piece;
                    })
            .Method("LastError() as Integer", [] { return 0; });
        // Keeps what it is given; the `writerActsAt`-th Write acts.
        host().DefineClass("ActingWriter", "IBinaryStreamWriter")
            .Method("Write(data as String)",
                    [this](std::string data) {
                        ++writeCalls;
                        writeError = 0;
                        if (writeCalls == writerActsAt) ActOn(*target, writerAct);
                        if (writeError == 0) written += data;
                    })
            .Method("LastError() as Integer", [this] { return writeError; });
        // Records the count of each WriteBlock.
        host().DefineClass("CountingBlockWriter", "IBlockWriter")
            .Method("WriteBlock(count as Integer)", [this](int32_t count) { handedOn.push_back(count); })
            .Method("LastError() as Integer", [] { return 0; });
        // Acts from inside its WriteBlock, then records the count.
        host().DefineClass("ActingBlockWriter", "IBlockWriter")
            .Method("WriteBlock(count as Integer)",
                    [this](int32_t count) {
                        ActOn(*target, Act::Unbind);
                        handedOn.push_back(count);
                    })
            .Method("LastError() as Integer", [] { return 0; });
    }

    void ActOn(const ObjectRef& object, Act act) {
        switch (act) {
            case Act::Nothing: break;
            case Act::ReplaceBuffer: object.Set("Buffer", host().NewMemoryBlock(64)); break;
            case Act::ShrinkBuffer: host().ResizeMemoryBlock(object.Get("Buffer").AsObject(), 16); break;
            case Act::GrowBuffer: {
                const ObjectRef block = object.Get("Buffer").AsObject();
                host().ResizeMemoryBlock(block, 2 * host().MemoryBlockSize(block));
                break;
            }
            case Act::FailWrite: writeError = 1; break;
            case Act::Unbind:
                object.Call("Bind", nullptr);
                liveAfterUnbind = host().LiveObjectsOf(watchedClass);
                break;
        }
    }

    Act readerAct = Act::Nothing;
    int readerActsAt = 0;
    Act writerAct = Act::Nothing;
    int writerActsAt = 0;
    const ObjectRef* target = nullptr;  // the object acted on
    std::string source;
    std::size_t position = 0;
    int readCalls = 0;
    int writeCalls = 0;
    int32_t writeError = 0;
    std::string written;
    std::vector<int32_t> handedOn;
    std::string watchedClass;          // whose live objects Unbind counts
    std::size_t liveAfterUnbind = 0;
};

// The header check at construction takes the first Read; the Read that acts
// comes during the first block call, once inflate has put bytes into the
// block. Over gzip data inflate fills the block; over data without the gzip
// magic the Read's bytes would go straight into it.
TEST_F(ActingBack, AReaderThatChangesTheBufferFailsTheBlockCall) {
    GzipData gzip;
    AppendMember(gzip, MixedData(200000, 3), HeaderKind::Plain);
    const std::string plain = "plain " + MixedData(100000, 4);
    struct Source {
        const char* name;
        const std::string& bytes;
    };
    for (const Source& s : {Source{"gzip", gzip.bytes}, Source{"pass-through", plain}}) {
        for (const Act changing : {Act::ReplaceBuffer, Act::ShrinkBuffer, Act::GrowBuffer}) {
            for (const bool bound : {false, true}) {
                const std::string context = std::string(s.name) + ", the Read " + Describe(changing) +
                                            (bound ? ", in ProcessBoundBlock" : ", in ReadBlock");
                SCOPED_TRACE(context);
                source = s.bytes;
                position = 0;
                readCalls = 0;
                readerAct = changing;
                readerActsAt = 2;
                handedOn.clear();
                {
                    ObjectRef reader = host().New("ActingReader");
                    ObjectRef zstream = host().New("ZStreamReader");
                    target = &zstream;
                    zstream.CallDeclared("Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)", reader,
                                         host().NewMemoryBlock(65536));
                    ASSERT_EQ(zstream.Call("LastError").AsInteger(), 0);
                    ASSERT_EQ(readCalls, 1);

                    int32_t count = 0;
                    if (bound) {
                        zstream.Call("Bind", host().New("CountingBlockWriter"));
                        zstream.Call("ProcessBoundBlock");
                        ASSERT_EQ(handedOn.size(), 1u);
                        count = handedOn[0];
                    } else {
                        count = zstream.Call("ReadBlock").AsInteger();
                    }
                    EXPECT_EQ(readCalls, 2);
                    EXPECT_EQ(count, kFailed);
                    EXPECT_EQ(zstream.Call("LastError").AsInteger(), kFailed);
                    // The replaced block went with the call; the object holds one block.
                    EXPECT_EQ(host().LiveMemoryBlocks(), 1u);
                    const ObjectRef buffer = zstream.Get("Buffer").AsObject();
                    EXPECT_EQ(buffer.RefCount(), 2);
                    // No byte reached the Buffer as it is now.
                    if (changing == Act::ReplaceBuffer) {
                        EXPECT_EQ(host().MemoryBlockBytes(buffer), std::string(64, '\0'));
                    }
                    // The stream has failed for good.
                    EXPECT_EQ(zstream.Call("ReadBlock").AsInteger(), kFailed);
                    zstream.Call("Close");
                    EXPECT_EQ(zstream.Call("LastError").AsInteger(), kFailed);
                }
                EndCase(context);
            }
        }
    }
}

// Incompressible data fills deflate's output buffer many times over, so the
// writer's second Write (the first, at construction, carries the header)
// comes in the middle of the WriteBlock. Once it has acted, deflate must not
// read the block again: the write stops there, short.
TEST_F(ActingBack, AWriterThatChangesTheBufferOrFailsStopsTheWriteBlockShort) {
    constexpr int32_t kCount = 400 * 1024;
    const std::string data = NoiseData(kCount, 5);
    for (const Act acting : {Act::FailWrite, Act::ReplaceBuffer, Act::ShrinkBuffer, Act::GrowBuffer}) {
        const std::string context = std::string("the second Write ") + Describe(acting);
        SCOPED_TRACE(context);
        writerAct = acting;
        writerActsAt = 2;
        writeCalls = 0;
        written.clear();
        {
            ObjectRef writer = host().New("ActingWriter");
            ObjectRef zstream = host().New("ZStreamWriter");
            target = &zstream;
            {
                const ObjectRef block = host().NewMemoryBlock(kCount);
                host().WriteMemoryBlock(block, 0, data);
                zstream.CallDeclared("Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)", writer,
                                     block);
            }
            ASSERT_EQ(zstream.Call("LastError").AsInteger(), 0);
            ASSERT_EQ(writeCalls, 1);

            zstream.Call("WriteBlock", kCount);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 1);
            EXPECT_EQ(writeCalls, 2);
            EXPECT_LT(zstream.Get("UncompressedSize").AsInteger(), kCount);
            EXPECT_EQ(zstream.Get("CRC").AsInteger(), static_cast<int32_t>(Crc32(data)));  // every byte offered
            EXPECT_EQ(host().LiveMemoryBlocks(), 1u);
            const ObjectRef buffer = zstream.Get("Buffer").AsObject();
            EXPECT_EQ(buffer.RefCount(), 2);

            zstream.Call("Close");
            // The bytes the write did not take are missing from the member.
            EXPECT_FALSE(InflateGzip(written).complete);
        }
        EndCase(context);
    }
}

// A bound writer that unbinds itself from inside its WriteBlock drops the
// last reference to itself: ProcessBoundBlock holds it until the call is
// over. As a ZStreamWriter bound to the reader over a shared block, whose
// sink does the unbinding, it would otherwise be destroyed, its stream
// freed, in the middle of compressing.
TEST_F(ActingBack, ABoundWriterThatUnbindsItselfLivesUntilItsWriteBlockReturns) {
    GzipData gzip;
    AppendMember(gzip, NoiseData(300000, 6), HeaderKind::Plain);
    // Larger than deflate's window, so that the block's compression hands
    // buffers to the sink before it has taken all of the block in.
    constexpr int32_t kBlockSize = 256 * 1024;
    for (const bool zstreamWriter : {false, true}) {
        const std::string context = zstreamWriter ? "a ZStreamWriter whose sink unbinds it" : "a host block writer";
        SCOPED_TRACE(context);
        source = gzip.bytes;
        position = 0;
        readCalls = 0;
        writeCalls = 0;
        written.clear();
        handedOn.clear();
        writerAct = Act::Unbind;
        writerActsAt = 2;  // the ZStreamWriter's first hand-over
        liveAfterUnbind = 0;
        {
            ObjectRef reader = host().New("ActingReader");
            ObjectRef zstream = host().New("ZStreamReader");
            const ObjectRef shared = host().NewMemoryBlock(kBlockSize);
            zstream.CallDeclared("Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)", reader, shared);
            target = &zstream;
            {
                ObjectRef bound;
                if (zstreamWriter) {
                    watchedClass = "ZStreamWriter";
                    ObjectRef sink = host().New("ActingWriter");
                    bound = host().New("ZStreamWriter");
                    bound.CallDeclared("Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)", sink,
                                       shared);
                } else {
                    watchedClass = "ActingBlockWriter";
                    bound = host().New("ActingBlockWriter");
                }
                zstream.Call("Bind", bound);
            }
            zstream.Call("ProcessBoundBlock");
            EXPECT_EQ(liveAfterUnbind, 1u) << "destroyed inside its own WriteBlock";
            EXPECT_EQ(host().LiveObjectsOf(watchedClass), 0u);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            if (zstreamWriter) {
                // Destroyed once its WriteBlock returned, it finished its member.
                EXPECT_TRUE(InflateGzip(written).bytes == gzip.AllData().substr(0, kBlockSize));
                EXPECT_TRUE(InflateGzip(written).complete);
            } else {
                EXPECT_EQ(handedOn, std::vector<int32_t>{kBlockSize});
            }
        }
        EndCase(context);
    }
}

}  // namespace
}  // namespace robustness
