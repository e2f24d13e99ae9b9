// Host code that acts back on a compression object while one of its calls
// runs: a reader whose Read, or a writer whose Write, sets the object's Buffer
// to another block or resizes it; host code that calls the same object's
// stream methods, or drops the last reference to it, from inside the reader's
// Read or LastError or the writer's Write; a bound block writer that unbinds
// itself or calls the reader from inside its WriteBlock; a Bind made from the
// destruction of the writer that Bind lets go. No case may touch memory that
// the host freed or that lies outside the block (the sanitizer stage sees
// every such touch); a changed Buffer ends the block call as a failure, never
// with bytes claimed in a block that does not hold them; a call on the object
// in use is refused and changes nothing of the call in progress; and the
// host's accounting stays balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "robustness_support.h"

namespace robustness {
namespace {

using standin::BorrowedRef;
using standin::Nil;
using standin::StringRef;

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

// The host routines from inside which host code calls the object back.
enum class Routine { Read, LastError, Write, WriteBlock };

const char* Describe(Routine routine) {
    switch (routine) {
        case Routine::Read: return "the reader's Read";
        case Routine::LastError: return "the reader's LastError";
        case Routine::Write: return "the writer's Write";
        case Routine::WriteBlock: return "the bound writer's WriteBlock";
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
                        RunHook(Routine::Read, readCalls);
                        const std::size_t served =
                            std::min({static_cast<std::size_t>(count), std::size_t{1000}, source.size() - position});
                        const std::string piece = source.substr(position, served);
                        position += served;
                        return piece;
                    })
            .Method("LastError() as Integer",
                    [this] {
                        RunHook(Routine::LastError, ++lastErrorCalls);
                        return 0;
                    });
        // Keeps what it is given; the `writerActsAt`-th Write acts.
        host().DefineClass("ActingWriter", "IBinaryStreamWriter")
            .Method("Write(data as String)",
                    [this](std::string data) {
                        ++writeCalls;
                        writeError = 0;
                        if (writeCalls == writerActsAt) ActOn(*target, writerAct);
                        RunHook(Routine::Write, writeCalls);
                        if (writeError == 0) written += data;
                    })
            .Method("LastError() as Integer", [this] { return writeError; });
        // Records the count of each WriteBlock.
        host().DefineClass("CountingBlockWriter", "IBlockWriter")
            .Method("WriteBlock(count as Integer)",
                    [this](int32_t count) {
                        handedOn.push_back(count);
                        RunHook(Routine::WriteBlock, static_cast<int>(handedOn.size()));
                    })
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

    // Host code that drops the test's last reference to the object, and says
    // how many objects of its class are alive right after.
    std::function<std::string(ObjectRef&)> DropsLastReference(std::string className) {
        return [this, className](ObjectRef& object) {
            object.Reset();
            return "alive " + std::to_string(host().LiveObjectsOf(className));
        };
    }

    // The next call of the routine runs the action, once.
    void Arm(Routine routine, std::function<void()> action) {
        hook = {routine, CallsOf(routine) + 1, std::move(action), false};
    }
    int CallsOf(Routine routine) const {
        switch (routine) {
            case Routine::Read: return readCalls;
            case Routine::LastError: return lastErrorCalls;
            case Routine::Write: return writeCalls;
            case Routine::WriteBlock: return static_cast<int>(handedOn.size());
        }
        return 0;
    }
    void RunHook(Routine routine, int call) {
        if (hook.ran || hook.routine != routine || hook.at != call || !hook.action) return;
        hook.ran = true;
        hook.action();
    }
    struct Hook {
        Routine routine = Routine::Read;
        int at = 0;
        std::function<void()> action;
        bool ran = false;
    };
    Hook hook;
    int lastErrorCalls = 0;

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

std::string LittleEndian32(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
    return bytes;
}

// A member of a write that stopped short, to its last byte: the fixed
// header; deflate data that ends where the trailer begins and holds exactly
// the bytes kept, each compressed byte handed over once; and a trailer whose
// CRC-32 covers every byte offered and whose length counts those kept, so
// that a reader sees the loss.
void ExpectShortMember(const std::string& member, const std::string& offered, const std::string& kept) {
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x0B", 10));
    const RawInflated deflated = InflateRaw(std::string_view(member).substr(10));
    EXPECT_TRUE(deflated.ended);
    EXPECT_EQ(deflated.consumed, member.size() - 18);
    EXPECT_TRUE(deflated.bytes == kept) << deflated.bytes.size() << " bytes, " << kept.size() << " kept";
    EXPECT_EQ(member.substr(member.size() - 8),
              LittleEndian32(Crc32(offered)) + LittleEndian32(static_cast<uint32_t>(kept.size())));
}

// Incompressible data fills deflate's output buffer many times over, so the
// writer's second Write (the first, at construction, carries the header)
// comes in the middle of the WriteBlock. Once it has acted, deflate must not
// read the block again: the write stops there, short. A buffer the writer
// kept is not offered again; one that it failed to take is, at Close.
TEST_F(ActingBack, AWriterThatChangesTheBufferOrFailsStopsTheWriteBlockShort) {
    constexpr int32_t kCount = 400 * 1024;
    const std::string data = NoiseData(kCount, 5);
    const std::string more = NoiseData(40000, 12);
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

            // The stop ends with the WriteBlock: a later Write that hands
            // buffers over takes all of its bytes.
            const auto takenByBlock = static_cast<std::size_t>(zstream.Get("UncompressedSize").AsInteger());
            zstream.Call("Write", more);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            EXPECT_GT(writeCalls, 2) << "the Write handed nothing over";

            zstream.Call("Close");
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            ExpectShortMember(written, data + more, data.substr(0, takenByBlock) + more);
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

// ----- calls on the object in use --------------------------------------------

std::string ErrorText(const ObjectRef& object) {
    return "error " + std::to_string(object.Call("LastError").AsInteger());
}

// What host code calls on the object whose call runs it, and what the object
// gives it: a refused call changes nothing and gives its failure result; a
// dropped last reference leaves the object alive until its call returns.
struct NestedCall {
    const char* name;
    std::function<std::string(ObjectRef& object)> call;
    const char* gives;
};

// The reader's Read and LastError run inside the construction (the header
// check), Read, ReadBlock, ProcessBoundBlock and a forward Seek. Whatever is
// called from them, each of these calls delivers the data as it would have.
TEST_F(ActingBack, HostCodeInsideAReadersCallCannotUseItsStreamNorDestroyIt) {
    const std::string data = MixedData(200000, 7);
    GzipData gzip;
    AppendMember(gzip, data, HeaderKind::Plain);
    static constexpr int32_t kReadCount = 50000;
    static constexpr int32_t kSeekTarget = 150000;

    const NestedCall nestedCalls[] = {
        {"Constructor",
         [this](ObjectRef& object) {
             object.CallDeclared("Constructor(reader as IBinaryStreamReader)", host().New("ActingReader"));
             return ErrorText(object);
         },
         "error 1"},
        {"Close", [](ObjectRef& object) { object.Call("Close"); return ErrorText(object); }, "error -2"},
        {"Read",
         [](ObjectRef& object) {
             const bool nil = object.Call("Read", 10).IsNil();
             return (nil ? "nil, " : "a String, ") + ErrorText(object);
         },
         "nil, error -2"},
        {"ReadBlock",
         [](ObjectRef& object) {
             const int32_t got = object.Call("ReadBlock").AsInteger();
             return std::to_string(got) + ", " + ErrorText(object);
         },
         "-2, error -2"},
        {"ProcessBoundBlock",
         [this](ObjectRef& object) {
             const std::size_t before = handedOn.size();
             object.Call("ProcessBoundBlock");
             return ErrorText(object) + (handedOn.size() == before ? ", nothing handed on" : ", a block handed on");
         },
         "error -2, nothing handed on"},
        {"Seek", [](ObjectRef& object) { object.Call("Seek", 0, false); return ErrorText(object); }, "error -1"},
        // Each call in progress starts from a clean error value.
        {"LastError", [](ObjectRef& object) { return ErrorText(object); }, "error 0"},
        {"the last reference dropped",
         DropsLastReference("ZStreamReader"),
         "alive 1"},
    };

    // Each outer call gives the bytes it delivered; the construction none.
    struct OuterCall {
        const char* name;
        std::function<std::string(ObjectRef& object, const ObjectRef& block)> call;  // null: the construction
        int32_t error;           // its error value
        std::size_t dataStart;   // where what it and later Reads deliver begins
        bool failedFirst = false;  // the construction follows one that failed (error value 1)
    };
    const OuterCall outerCalls[] = {
        {"the construction", nullptr, 0, 0},
        {"a construction after a failed one", nullptr, 0, 0, true},
        {"Read", [](ObjectRef& object, const ObjectRef&) { return object.Call("Read", kReadCount).AsString().Str(); },
         0, 0},
        {"ReadBlock",
         [this](ObjectRef& object, const ObjectRef& block) {
             const int32_t got = object.Call("ReadBlock").AsInteger();
             return host().MemoryBlockBytes(block).substr(0, static_cast<std::size_t>(std::max(got, 0)));
         },
         0, 0},
        {"ProcessBoundBlock",
         [this](ObjectRef& object, const ObjectRef& block) {
             object.Call("ProcessBoundBlock");
             const int32_t got = handedOn.size() == 1 ? handedOn[0] : 0;
             return host().MemoryBlockBytes(block).substr(0, static_cast<std::size_t>(std::max(got, 0)));
         },
         0, 0},
        {"a forward Seek",
         [](ObjectRef& object, const ObjectRef&) {
             object.Call("Seek", kSeekTarget, false);
             return std::string();
         },
         kSeekTarget, kSeekTarget},
    };

    for (const Routine routine : {Routine::Read, Routine::LastError}) {
        for (const OuterCall& outer : outerCalls) {
            for (const NestedCall& nested : nestedCalls) {
                const std::string context =
                    std::string(nested.name) + " from " + Describe(routine) + " during " + outer.name;
                SCOPED_TRACE(context);
                source = gzip.bytes;
                position = 0;
                handedOn.clear();
                {
                    ObjectRef reader = host().New("ActingReader");
                    ObjectRef zstream = host().New("ZStreamReader");
                    const ObjectRef block = host().NewMemoryBlock(65536);
                    zstream.Call("Bind", host().New("CountingBlockWriter"));
                    std::string gave;
                    auto act = [&] { gave = nested.call(zstream); };

                    if (outer.failedFirst) {
                        zstream.CallDeclared("Constructor(reader as IBinaryStreamReader)", Nil{"IBinaryStreamReader"});
                        ASSERT_EQ(zstream.Call("LastError").AsInteger(), 1);
                    }
                    if (!outer.call) Arm(routine, act);
                    zstream.CallDeclared("Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)", reader,
                                         block);
                    std::string delivered;
                    if (outer.call) {
                        Arm(routine, act);
                        delivered = outer.call(zstream, block);
                    }
                    ASSERT_TRUE(hook.ran);
                    EXPECT_EQ(gave, nested.gives);

                    const std::string expected = data.substr(outer.dataStart);
                    if (zstream.IsNil()) {
                        // Destroyed once its call returned; what the call delivered stands.
                        EXPECT_EQ(host().LiveObjectsOf("ZStreamReader"), 0u);
                        EXPECT_TRUE(expected.compare(0, delivered.size(), delivered) == 0);
                    } else {
                        EXPECT_EQ(zstream.Call("LastError").AsInteger(), outer.error);
                        delivered += ReadToEnd(zstream, 65536).delivered;
                        EXPECT_TRUE(delivered == expected) << delivered.size() << " bytes delivered";
                    }
                }
                EndCase(context);
            }
        }
    }
}

// The writer's Write runs inside the construction (the header), Write,
// WriteBlock, a forward Seek (the zero fill) and Close. Whatever is called from
// it, the member that the writer receives holds exactly what was offered.
TEST_F(ActingBack, HostCodeInsideAWritersCallCannotUseItsStreamNorDestroyIt) {
    const std::string noise = NoiseData(100000, 8);
    const int32_t noiseSize = static_cast<int32_t>(noise.size());
    // Enough zeros behind the noise for the seek's compression to hand over a buffer.
    static constexpr int32_t kZeroFill = 4 << 20;

    const NestedCall nestedCalls[] = {
        {"Constructor",
         [this](ObjectRef& object) {
             object.CallDeclared("Constructor(writer as IBinaryStreamWriter)", host().New("ActingWriter"));
             return ErrorText(object);
         },
         "error 1"},
        {"Close", [](ObjectRef& object) { object.Call("Close"); return ErrorText(object); }, "error -2"},
        {"Write", [](ObjectRef& object) { object.Call("Write", "abc"); return ErrorText(object); }, "error 1"},
        {"WriteBlock", [](ObjectRef& object) { object.Call("WriteBlock", 3); return ErrorText(object); }, "error 1"},
        {"Seek", [](ObjectRef& object) { object.Call("Seek", 10, true); return ErrorText(object); }, "error -1"},
        {"the last reference dropped",
         DropsLastReference("ZStreamWriter"),
         "alive 1"},
    };

    struct OuterCall {
        const char* name;
        bool noiseFirst;                              // the noise is written before the call
        std::function<void(ObjectRef& object)> call;  // null: the construction
        int32_t error;                                // its error value
        std::string offered;                          // everything the member must hold
    };
    const OuterCall outerCalls[] = {
        {"the construction", false, nullptr, 0, ""},
        {"Write", false, [&](ObjectRef& object) { object.Call("Write", noise); }, 0, noise},
        {"WriteBlock", false, [&](ObjectRef& object) { object.Call("WriteBlock", noiseSize); }, 0, noise},
        {"a forward Seek", true, [](ObjectRef& object) { object.Call("Seek", kZeroFill, true); },
         noiseSize + kZeroFill, noise + std::string(kZeroFill, '\0')},
        {"Close", true, [](ObjectRef& object) { object.Call("Close"); }, 0, noise},
    };

    for (const OuterCall& outer : outerCalls) {
        for (const NestedCall& nested : nestedCalls) {
            const std::string context = std::string(nested.name) + " from the writer's Write during " + outer.name;
            SCOPED_TRACE(context);
            written.clear();
            {
                ObjectRef writer = host().New("ActingWriter");
                ObjectRef zstream = host().New("ZStreamWriter");
                const ObjectRef block = host().NewMemoryBlock(noiseSize);
                host().WriteMemoryBlock(block, 0, noise);
                std::string gave;
                auto act = [&] { gave = nested.call(zstream); };

                if (!outer.call) Arm(Routine::Write, act);
                zstream.CallDeclared("Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)", writer, block);
                if (outer.call) {
                    if (outer.noiseFirst) zstream.Call("Write", noise);
                    Arm(Routine::Write, act);
                    outer.call(zstream);
                }
                ASSERT_TRUE(hook.ran);
                EXPECT_EQ(gave, nested.gives);

                if (zstream.IsNil()) {
                    // Destroyed once its call returned, which finished the member.
                    EXPECT_EQ(host().LiveObjectsOf("ZStreamWriter"), 0u);
                } else {
                    EXPECT_EQ(zstream.Call("LastError").AsInteger(), outer.error);
                    zstream.Call("Close");
                    EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
                }
                const Inflated member = InflateGzip(written);
                EXPECT_TRUE(member.complete);
                EXPECT_TRUE(member.bytes == outer.offered) << member.bytes.size() << " bytes in the member";
            }
            EndCase(context);
        }
    }
}

// A Constructor run again on a ZStreamWriter finishes the earlier member and
// lets go of the earlier writer. When that writer is a ZStreamWriter that
// goes with it, its own finish runs its sink's Write, from which host code
// may call the object under construction. That call is refused; the
// construction goes on from what finishing the earlier member gave, not from
// the refused call's error value.
TEST_F(ActingBack, AConstructionAgainGoesOnFromTheEarlierFinishsOwnResult) {
    const NestedCall nestedCalls[] = {
        {"nothing", [](ObjectRef&) { return std::string(); }, ""},
        {"Write", [](ObjectRef& object) { object.Call("Write", "abc"); return ErrorText(object); }, "error 1"},
        {"Close", [](ObjectRef& object) { object.Call("Close"); return ErrorText(object); }, "error -2"},
        {"Seek", [](ObjectRef& object) { object.Call("Seek", 10, true); return ErrorText(object); }, "error -1"},
    };
    for (const NestedCall& nested : nestedCalls) {
        const std::string context = std::string(nested.name) + " from the Write of the earlier writer's sink";
        SCOPED_TRACE(context);
        written.clear();
        {
            ObjectRef zstream = host().New("ZStreamWriter");
            {
                ObjectRef earlierWriter = host().New("ZStreamWriter");
                earlierWriter.CallDeclared("Constructor(writer as IBinaryStreamWriter)", host().New("ActingWriter"));
                zstream.CallDeclared("Constructor(writer as IBinaryStreamWriter)", earlierWriter);
            }
            zstream.Call("Write", "hello");
            const ObjectRef sink = NewWriter();
            std::string gave;
            Arm(Routine::Write, [&] { gave = nested.call(zstream); });
            zstream.CallDeclared("Constructor(writer as IBinaryStreamWriter)", sink);
            ASSERT_TRUE(hook.ran);
            EXPECT_EQ(gave, nested.gives);
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            // The earlier member went whole into the earlier writer's own.
            const Inflated outer = InflateGzip(written);
            EXPECT_TRUE(outer.complete);
            EXPECT_EQ(InflateGzip(outer.bytes).bytes, "hello");

            zstream.Call("Write", "next");
            zstream.Call("Close");
            EXPECT_EQ(zstream.Call("LastError").AsInteger(), 0);
            const Inflated member = InflateGzip(WriterOf(sink).bytes);
            EXPECT_TRUE(member.complete);
            EXPECT_EQ(member.bytes, "next");
        }
        EndCase(context);
    }
}

// An object's destruction runs host code from its first step to its last:
// its own finish writes through its writer, and letting go of a ZStreamWriter
// (its writer, or the writer bound to it) runs that writer's finish. Host code
// there that still has the dying object's handle may call it: every stream
// method is refused, and a Bind or a Buffer set takes nothing, so that the
// object holds nothing once it is gone and no host rule is broken.
TEST_F(ActingBack, HostCodeInsideADestructionCannotUseTheDyingObject) {
    GzipData gzip;
    AppendMember(gzip, MixedData(2000, 13), HeaderKind::Plain);

    // How many hold what the call was given, once it has returned: 1 when
    // only the caller does.
    auto HeldText = [](const ObjectRef& given) { return "given held " + std::to_string(given.RefCount()); };
    struct DyingCall {
        const char* name;
        const char* onlyOn;  // the class that declares the method; null: every class
        std::function<std::string(const ObjectRef& object)> call;
        const char* gives;
    };
    const DyingCall dyingCalls[] = {
        {"Constructor", nullptr,
         [&](const ObjectRef& object) {
             const bool writer = object.ClassName() == "ZStreamWriter";
             const ObjectRef given = writer ? NewWriter() : NewReader(ReaderScript{gzip.bytes});
             object.CallDeclared(writer ? "Constructor(writer as IBinaryStreamWriter)"
                                        : "Constructor(reader as IBinaryStreamReader)",
                                 given);
             return ErrorText(object) + ", " + HeldText(given);
         },
         "error 1, given held 1"},
        {"Close", nullptr, [](const ObjectRef& object) { object.Call("Close"); return ErrorText(object); },
         "error -2"},
        {"Write", "ZStreamWriter",
         [](const ObjectRef& object) { object.Call("Write", "abc"); return ErrorText(object); }, "error 1"},
        {"Read", "ZStreamReader",
         [](const ObjectRef& object) {
             const bool nil = object.Call("Read", 10).IsNil();
             return (nil ? "nil, " : "a String, ") + ErrorText(object);
         },
         "nil, error -2"},
        {"Bind", "ZStreamReader",
         [&](const ObjectRef& object) {
             const ObjectRef given = host().New("CountingBlockWriter");
             object.Call("Bind", given);
             return HeldText(given);
         },
         "given held 1"},
        {"the Buffer set", nullptr,
         [&](const ObjectRef& object) {
             const ObjectRef given = host().NewMemoryBlock(64);
             object.Set("Buffer", given);
             return HeldText(given);
         },
         "given held 1"},
    };

    // A ZStreamWriter over the test's sink; it has written its header.
    auto NewZStreamWriterOverSink = [this] {
        ObjectRef writer = host().New("ZStreamWriter");
        writer.CallDeclared("Constructor(writer as IBinaryStreamWriter)", host().New("ActingWriter"));
        return writer;
    };
    struct Dying {
        const char* name;
        const char* className;
        std::function<ObjectRef()> make;  // the object, ready to be destroyed
        int layers;                       // gzip members around `content` in what the sink receives
        const char* content;
    };
    const Dying dyingObjects[] = {
        {"its own finish", "ZStreamWriter",
         [&] {
             ObjectRef zstream = NewZStreamWriterOverSink();
             zstream.Call("Write", "hello");
             return zstream;
         },
         1, "hello"},
        {"the finish of its writer", "ZStreamWriter",
         [&] {
             ObjectRef zstream = host().New("ZStreamWriter");
             zstream.CallDeclared("Constructor(writer as IBinaryStreamWriter)", NewZStreamWriterOverSink());
             zstream.Call("Write", "hello");
             return zstream;
         },
         2, "hello"},
        {"the finish of its bound writer", "ZStreamReader",
         [&] {
             ObjectRef zstream = host().New("ZStreamReader");
             zstream.CallDeclared("Constructor(reader as IBinaryStreamReader)", NewReader(ReaderScript{gzip.bytes}));
             zstream.Call("Bind", NewZStreamWriterOverSink());
             return zstream;
         },
         1, ""},
    };

    for (const Dying& dying : dyingObjects) {
        for (const DyingCall& nested : dyingCalls) {
            if (nested.onlyOn != nullptr && std::string(nested.onlyOn) != dying.className) continue;
            const std::string context = std::string(nested.name) + " from " + dying.name;
            SCOPED_TRACE(context);
            written.clear();
            ObjectRef zstream = dying.make();
            const HostObject handle = zstream.Handle();
            std::string gave;
            Arm(Routine::Write, [&] {
                const BorrowedRef object(host(), handle);
                gave = nested.call(*object);
            });
            zstream.Reset();
            ASSERT_TRUE(hook.ran);
            EXPECT_EQ(gave, nested.gives);
            EXPECT_EQ(host().LiveObjectsOf(dying.className), 0u);
            Inflated received{written, true};
            for (int layer = 0; layer < dying.layers && received.complete; ++layer) received = InflateGzip(received.bytes);
            EXPECT_TRUE(received.complete);
            EXPECT_EQ(received.bytes, dying.content);
            EndCase(context);
        }
    }
}

// The bound writer runs after the block has been read: it may call anything
// on the reader, which answers as it would outside the call.
TEST_F(ActingBack, TheBoundWriterMayCallTheReaderAsUsual) {
    GzipData gzip;
    AppendMember(gzip, MixedData(200000, 9), HeaderKind::Plain);
    struct Case {
        const char* name;
        std::function<std::string(ObjectRef& object)> call;
        const char* gives;
    };
    const Case cases[] = {
        {"ReadBlock",
         [](ObjectRef& object) {
             const int32_t got = object.Call("ReadBlock").AsInteger();
             return std::string(got > 0 ? "a block, " : "no block, ") + ErrorText(object);
         },
         "a block, error 0"},
        {"Close",
         [](ObjectRef& object) {
             object.Call("Close");
             return ErrorText(object) + ", then ReadBlock " + std::to_string(object.Call("ReadBlock").AsInteger());
         },
         "error 0, then ReadBlock -2"},
        {"the last reference dropped",
         DropsLastReference("ZStreamReader"),
         "alive 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = gzip.bytes;
        position = 0;
        handedOn.clear();
        {
            ObjectRef reader = host().New("ActingReader");
            ObjectRef zstream = host().New("ZStreamReader");
            zstream.CallDeclared("Constructor(reader as IBinaryStreamReader)", reader);
            zstream.Call("Bind", host().New("CountingBlockWriter"));
            std::string gave;
            Arm(Routine::WriteBlock, [&] { gave = c.call(zstream); });
            zstream.Call("ProcessBoundBlock");
            ASSERT_TRUE(hook.ran);
            EXPECT_EQ(gave, c.gives);
            EXPECT_EQ(handedOn.size(), 1u);
            if (zstream.IsNil()) {
                EXPECT_EQ(host().LiveObjectsOf("ZStreamReader"), 0u);
            }
        }
        EndCase(c.name);
    }
}

// Bind(nil) lets go of a bound ZStreamWriter; its destruction finishes its
// member, and the sink that receives it binds the reader to another writer.
// That binding stands, and the writer it names is held once.
TEST_F(ActingBack, ABindFromTheDestructionOfTheReleasedWriterStands) {
    GzipData gzip;
    AppendMember(gzip, MixedData(20000, 10), HeaderKind::Plain);
    source = gzip.bytes;
    {
        ObjectRef reader = host().New("ActingReader");
        ObjectRef zstream = host().New("ZStreamReader");
        zstream.CallDeclared("Constructor(reader as IBinaryStreamReader)", reader);
        {
            ObjectRef sink = host().New("ActingWriter");
            ObjectRef bound = host().New("ZStreamWriter");
            bound.CallDeclared("Constructor(writer as IBinaryStreamWriter)", sink);
            zstream.Call("Bind", bound);
        }
        Arm(Routine::Write, [&] { zstream.Call("Bind", host().New("CountingBlockWriter")); });
        zstream.Call("Bind", nullptr);
        ASSERT_TRUE(hook.ran);
        EXPECT_TRUE(InflateGzip(written).complete);
        EXPECT_EQ(host().LiveObjectsOf("ZStreamWriter"), 0u);
        EXPECT_EQ(host().LiveObjectsOf("CountingBlockWriter"), 1u);

        zstream.Call("ProcessBoundBlock");
        EXPECT_EQ(handedOn.size(), 1u) << "the writer bound last gets the block";
    }
    EndCase("bound from the destruction");
}

// A reader whose Read gave more than asked, and which then cuts that String
// short, has taken back what it cut: what is left of it reads as the end.
TEST_F(ActingBack, AHeldStringThatTheReaderShortensReadsAsTheEnd) {
    const std::string plain = "plain " + MixedData(20378, 11);
    StringRef served;
    host().DefineClass("OverservingReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [&](int32_t count) -> StringRef {
                    // Everything at once, more than asked; then nothing.
                    if (!served.IsNull() || count <= 0) return StringRef();
                    served = host().NewString(plain);
                    return served;
                })
        .Method("LastError() as Integer", [] { return 0; });
    {
        ObjectRef reader = host().New("OverservingReader");
        ObjectRef zstream = host().New("ZStreamReader");
        zstream.CallDeclared("Constructor(reader as IBinaryStreamReader)", reader);
        ASSERT_FALSE(served.IsNull());
        served.SetLength(1);

        const ReadOutcome outcome = ReadToEnd(zstream, 100000);
        EXPECT_TRUE(outcome.delivered == plain.substr(0, 16384)) << outcome.delivered.size() << " bytes";
        EXPECT_EQ(outcome.lastError, 0);
        EXPECT_TRUE(outcome.endOfFile);
    }
    served.Reset();
    EndCase("a shortened String");
}

}  // namespace
}  // namespace robustness
