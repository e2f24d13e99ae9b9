// The plug-ins on a host that lacks a callback the real host always gives:
// the stand-in's resolver answers null for it, so a plug-in that called it
// would crash here. Each case checks what the host program then sees, as do
// the cases of a REALBuildString that hands back Strings the plug-in cannot
// use.
#include <functional>
#include <string>
#include <vector>

#include "zstream_test_support.h"

namespace zstream_test {
namespace {

const std::string kText = "hello world";

// What one fixed round of use shows to the host program.
struct Outcome {
    bool readIsNil;           // Read(100) on a reader over a member of kText
    std::string readText;     // its text
    int32_t readError;        // LastError after that Read
    bool bufferIsNil;         // the Buffer of a new ZStreamReader
    int32_t readBlock;        // its first ReadBlock
    int32_t closeError;       // LastError of a writer object's stream after Write "abc" and Close
    std::size_t writerCalls;  // Writes the writer object received
    bool writerGotAbc;        // they make one gzip member of "abc"
    int32_t writeBlockError;  // LastError after WriteBlock(3) over the default Buffer
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.readIsNil == b.readIsNil && a.readText == b.readText && a.readError == b.readError &&
           a.bufferIsNil == b.bufferIsNil && a.readBlock == b.readBlock && a.closeError == b.closeError &&
           a.writerCalls == b.writerCalls && a.writerGotAbc == b.writerGotAbc &&
           a.writeBlockError == b.writeBlockError;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{read " << (o.readIsNil ? "nil" : "\"" + o.readText + "\"") << " error " << o.readError
               << ", buffer " << (o.bufferIsNil ? "nil" : "block") << ", ReadBlock " << o.readBlock
               << ", close error " << o.closeError << ", " << o.writerCalls << " Writes"
               << (o.writerGotAbc ? " of abc" : "") << ", WriteBlock error " << o.writeBlockError << "}";
}

class MissingCallbacks : public ZStreamTest {
protected:
    // Creates, uses and drops one object of each kind. The host program's
    // own handles are made first and dropped last, so that a plug-in that
    // lets go of an object too early never touches it again after the host
    // freed it: only the host's handle meets the dead object.
    Outcome UseTheClasses() {
        Outcome outcome{};
        ObjectRef reader = NewReader(Gzip(kText));
        ObjectRef blockSource = NewReader(Gzip(kText));
        ObjectRef writer = NewWriter();
        ObjectRef blockSink = NewWriter();
        Value buffer;
        {
            ObjectRef readStream = host().Construct("ZStreamReader", reader);
            const StringRef text = readStream.Call("Read", 100).AsString();
            outcome.readIsNil = text.IsNull();
            outcome.readText = text.Str();
            outcome.readError = LastError(readStream);

            ObjectRef blockStream = host().Construct("ZStreamReader", blockSource);
            buffer = blockStream.Get("Buffer");
            outcome.bufferIsNil = buffer.IsNil();
            outcome.readBlock = blockStream.Call("ReadBlock").AsInteger();

            ObjectRef writeStream = host().Construct("ZStreamWriter", writer);
            writeStream.Call("Write", "abc");
            writeStream.Call("Close");
            outcome.closeError = LastError(writeStream);

            ObjectRef blockWriteStream = host().Construct("ZStreamWriter", blockSink);
            blockWriteStream.Call("WriteBlock", 3);
            outcome.writeBlockError = LastError(blockWriteStream);
        }
        const std::shared_ptr<WriterLog> log = LogOf(writer);
        outcome.writerCalls = log->writes.size();
        outcome.writerGotAbc = Gunzip(log->bytes) == std::optional<std::string>("abc");
        return outcome;
    }

    // Ends the host when what is left over is the expected result of the
    // missing callback: every issue must match, and there must be some.
    void EndHostLeaving(const std::function<bool(const std::string&)>& expected) {
        int seen = 0;
        standin::Host::SetIssueHandler([&](const std::vector<std::string>& issues) {
            for (const std::string& issue : issues) {
                ++seen;
                EXPECT_TRUE(expected(issue)) << "unexpected: " << issue;
            }
        });
        EndHost();
        standin::testing::FailTestsOnHostIssues();
        EXPECT_GT(seen, 0) << "the missing callback left no trace";
    }
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(MissingCallbacks, WithoutRegisterPluginVersionNothingIsDeclaredAndEverythingIsRefused) {
    StartHost(Settings().Without("RegisterPluginVersion"));
    const std::size_t interfaces = host().Load(TARN_VOSK_STREAMS_PATH);
    const std::size_t classes = host().Load(TARN_ZSTREAM_PATH);

    EXPECT_EQ(host().AskCount("RegisterPluginVersion"), 2);
    EXPECT_EQ(host().CallCount("RegisterPluginVersion"), 0);
    for (const std::size_t library : {interfaces, classes}) {
        EXPECT_FALSE(host().Libraries()[library].declaredVersion.has_value());
    }
    // The libraries still try; the host turns every record away for want of a version.
    EXPECT_EQ(host().RegistrationsOf(interfaces).size(), 7u);
    EXPECT_EQ(host().RegistrationsOf(classes).size(), 3u);
    for (const standin::Registration& registration : host().Registrations()) {
        SCOPED_TRACE(registration.name);
        EXPECT_FALSE(registration.accepted);
    }
    EXPECT_EQ(host().FindClass("ZStream"), nullptr);
    EXPECT_EQ(host().FindClass("IStreamReader"), nullptr);
}

// A host that lacks one callback the classes use, and what the host program
// sees through the classes.
struct MissingCase {
    const char* callback;  // empty: the full host, the baseline
    Outcome outcome;
    standin::BuiltStrings built = standin::BuiltStrings::AsAsked;  // what REALBuildString gives
};

// Read works ("hello world", error 0); the default Buffer serves 11 bytes;
// the writer gets header, flush, finish and trailer (10, 9, 2, 4, 4 bytes).
constexpr bool kNil = true;
const Outcome kSound{false, kText, 0, false, 11, 0, 5, true, 0};

const MissingCase kMissingCases[] = {
    {"", kSound},
    // No String for a result: Read answers nil and reports no memory; no
    // hand-over to the writer can be made, so every one is a short write.
    {"REALBuildString", {kNil, "", -4, false, 11, -1, 0, false, 0}},
    // A String too short for a Read's result, or without text, is no room
    // either: the same nil and error, the String released. A short one makes
    // no hand-over; one without text still carries the bytes the host put in.
    {"", {kNil, "", -4, false, 11, -1, 0, false, 0}, standin::BuiltStrings::OneByteShort},
    {"", {kNil, "", -4, false, 11, 0, 5, true, 0}, standin::BuiltStrings::WithoutText},
    // Strings are never released (checked below), but all data moves.
    {"REALUnlockString", kSound},
    // References are never taken or never given back (checked below).
    {"REALLockObject", kSound},
    {"REALUnlockObject", kSound},
    // No default block: the Buffer reads nil and the block calls have no room.
    {"newMemoryBlock", {false, kText, 0, kNil, -2, 0, 5, true, 1}},
    // A block whose bytes or size cannot be learnt gives no room either.
    {"memoryBlockGetPtr", {false, kText, 0, false, -2, 0, 5, true, 1}},
    {"memoryBlockGetSize", {false, kText, 0, false, -2, 0, 5, true, 1}},
};

TEST_F(MissingCallbacks, EachEagerCallbackMissingInTurn) {
    for (const MissingCase& c : kMissingCases) {
        const std::string callback = c.callback;
        std::string label = callback.empty() ? "full host" : "without " + callback;
        if (c.built == standin::BuiltStrings::OneByteShort) label = "Strings built a byte short";
        if (c.built == standin::BuiltStrings::WithoutText) label = "Strings built without text";
        SCOPED_TRACE(label);
        Settings settings;
        if (!callback.empty()) settings.Without(callback);
        settings.Building(c.built);
        StartPlugins(settings);
        ASSERT_NE(host().FindClass("ZStreamReader"), nullptr);

        EXPECT_EQ(UseTheClasses(), c.outcome);
        if (!callback.empty()) {
            EXPECT_EQ(host().CallCount(callback), 0);
            EXPECT_EQ(host().AskCount(callback), 1) << "an eager callback is asked for once, at registration";
        }

        if (callback == "REALUnlockString") {
            // Every String handed to the plug-in stays alive by construction.
            EXPECT_GT(host().LiveStrings(), 0u);
            EXPECT_EQ(host().LiveObjects(), 0u);
            EndHostLeaving([](const std::string& issue) { return StartsWith(issue, "alive: String"); });
        } else if (callback == "REALUnlockObject") {
            // Nothing the plug-in holds is ever let go: each reader and writer
            // keeps the plug-in's reference, and each object's default block
            // its only one. The plug-in's objects themselves went.
            EXPECT_EQ(host().LiveObjectsOf("TestReader"), 2u);
            EXPECT_EQ(host().LiveObjectsOf("TestWriter"), 2u);
            EXPECT_EQ(host().LiveMemoryBlocks(), 4u);
            EXPECT_EQ(host().LiveObjects(), 8u);
            EXPECT_EQ(host().LiveStrings(), 0u);
            EndHostLeaving([](const std::string& issue) {
                return StartsWith(issue, "alive: TestReader") || StartsWith(issue, "alive: TestWriter") ||
                       StartsWith(issue, "alive: MemoryBlock");
            });
        } else if (callback == "REALLockObject") {
            // The plug-in gives back references it never took: each reader,
            // writer and the Buffer handed out go when the plug-in's objects
            // do (the Buffer of a block call already when the call ends), and
            // the host program's handles then meet dead objects.
            EXPECT_EQ(host().LiveObjects(), 0u);
            EXPECT_EQ(host().LiveStrings(), 0u);
            EXPECT_EQ(host().Violations().size(), 7u);
            for (const std::string& violation : host().Violations()) {
                EXPECT_NE(violation.find("not a live object"), std::string::npos) << violation;
            }
            host().ClearViolations();
            EndHost();
        } else {
            EndHost();  // the accounting must balance
        }
    }
}

}  // namespace
}  // namespace zstream_test
