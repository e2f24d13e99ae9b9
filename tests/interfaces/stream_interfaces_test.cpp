// TarnVoskStreams as a host sees it: the version it declares, the seven
// interfaces it registers and their method tables at each host version,
// and how it asks for callbacks that the host lacks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin/records.h"
#include "testing/host_test.h"

namespace {

using standin::Settings;

// One interface as the host should see it registered: its name and its method declarations, in
// table order.
struct ExpectedInterface {
    const char* name;
    std::vector<std::string> declarations;
};

// Order matters: the entries are compared index by index against the host's registrations, so they
// must follow the plug-in's registration order.
const ExpectedInterface kInterfaces[] = {
    {"IStreamWriter", {"Write(data as String)", "LastError() as Integer"}},
    {"IStreamReader", {"Read(Count as Integer) as String", "LastError() as Integer"}},
    {"IBinaryStreamReader", {"Read(count as Integer) as String", "EOF() as Boolean", "LastError() as Integer"}},
    {"IBinaryStreamWriter", {"Write(data as String)", "LastError() as Integer"}},
    {"IBlockReader", {"ReadBlock() as Integer", "EOF() as Boolean", "LastError() as Integer"}},
    {"IBlockWriter", {"WriteBlock(count as Integer)", "LastError() as Integer"}},
    {"IProgressHandler", {"OnProgress(value as Integer,total as Integer)"}},
};
// Indices into kInterfaces of the two writers, whose declarations are identical; the table tests
// compare these two registrations.
constexpr std::size_t kStreamWriter = 0;
constexpr std::size_t kBinaryStreamWriter = 3;

class StreamInterfaces : public standin::testing::HostTest {
protected:
    // The method table is decoded with the host's own record size, because the layout of a method
    // record depends on the host version being emulated.
    std::vector<standin::MethodRecord> MethodsOf(const standin::Registration& registration) {
        const InterfaceDefinition& record = *registration.InterfaceRecord();
        return standin::ReadMethodRecords(record.methods, record.methodCount, host().MethodRecordSize());
    }

    // Every registration against the expected seven: names, order, record
    // version and the declarations as this host's record size reads them.
    void ExpectTheSevenInterfaces() {
        const std::vector<standin::Registration>& registrations = host().Registrations();
        ASSERT_EQ(registrations.size(), std::size(kInterfaces));
        // Only the long record layout carries flags, so flags are checked only when the host uses
        // it.
        const bool longRecords = host().MethodRecordSize() == standin::kLongMethodRecordSize;
        for (std::size_t i = 0; i < registrations.size(); ++i) {
            const standin::Registration& registration = registrations[i];
            const ExpectedInterface& expected = kInterfaces[i];
            SCOPED_TRACE(expected.name);
            ASSERT_EQ(registration.kind, standin::RecordKind::Interface);
            EXPECT_TRUE(registration.accepted);
            EXPECT_EQ(registration.name, expected.name);
            EXPECT_EQ(registration.InterfaceRecord()->version, kRecordVersion);
            ASSERT_EQ(registration.InterfaceRecord()->methodCount, static_cast<int32_t>(expected.declarations.size()));
            const std::vector<standin::MethodRecord> methods = MethodsOf(registration);
            for (std::size_t m = 0; m < methods.size(); ++m) {
                // Every method of an interface is expected to have neither a routine nor a setter.
                EXPECT_EQ(methods[m].routine, nullptr);
                EXPECT_EQ(methods[m].setter, nullptr);
                EXPECT_EQ(std::string(methods[m].declaration), expected.declarations[m]);
                if (longRecords) {
                    EXPECT_EQ(methods[m].flags, kMethodFlags);
                }
            }
            // Besides the raw registration, the host must also list the name as an interface class
            // with the same method count.
            const standin::ClassInfo* known = host().FindClass(expected.name);
            ASSERT_NE(known, nullptr);
            EXPECT_EQ(known->kind, standin::ClassKind::Interface);
            EXPECT_EQ(known->methods.size(), expected.declarations.size());
        }
    }

    // The table's address is returned so that tests can tell a table shared between registrations
    // from a separate copy.
    const MethodDefinition* TableOf(std::size_t index) {
        return host().Registrations().at(index).InterfaceRecord()->methods;
    }
};

TEST_F(StreamInterfaces, DeclaresVersionNineAndRegistersTheSevenInOrder) {
    // Load returns the library's index into Libraries().
    const std::size_t library = host().Load(TARN_VOSK_STREAMS_PATH);
    EXPECT_EQ(host().Libraries()[library].declaredVersion, 9);
    ExpectTheSevenInterfaces();
    // Only interfaces are registered, so the class registration callback is never looked up.
    EXPECT_EQ(host().AskCount("RegisterPluginVersion"), 1);
    EXPECT_EQ(host().AskCount("PluginRegisterClass"), 0);
}

struct VersionCase {
    double version;
    bool registers;
};

// Used by gtest to name each parameter in failure messages.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << "host " << c.version; }

class StreamInterfacesAtVersion : public StreamInterfaces, public ::testing::WithParamInterface<VersionCase> {};

// The plug-in declares version 9 whatever the host's version; only registration depends on it.
TEST_P(StreamInterfacesAtVersion, RegisterFromFiveFiveOn) {
    StartHost(Settings().Version(GetParam().version));
    host().Load(TARN_VOSK_STREAMS_PATH);
    EXPECT_EQ(host().Libraries()[0].declaredVersion, 9);
    if (GetParam().registers) {
        ExpectTheSevenInterfaces();
    } else {
        // Below 5.5 the registration callback is not even looked up.
        EXPECT_TRUE(host().Registrations().empty());
        EXPECT_EQ(host().AskCount("PluginRegisterInterface"), 0);
    }
}

// 5.4999 and 5.5 bracket the threshold; 0.0 and 2019.0 check the extremes.
INSTANTIATE_TEST_SUITE_P(Versions, StreamInterfacesAtVersion,
                         ::testing::Values(VersionCase{0.0, false}, VersionCase{5.4999, false},
                                           VersionCase{5.5, true}, VersionCase{5.8, true}, VersionCase{5.9, true},
                                           VersionCase{2019.0, true}));

TEST_F(StreamInterfaces, AFiveEightHostGetsConvertedTablesTheTwoWritersEachTheirOwn) {
    StartHost(Settings().Version(5.8));
    host().Load(TARN_VOSK_STREAMS_PATH);
    ASSERT_EQ(host().Registrations().size(), 7u);
    // At 5.8 each registration gets its own converted table, even when two interfaces have the
    // same declarations.
    EXPECT_NE(TableOf(kStreamWriter), TableOf(kBinaryStreamWriter));
    const std::vector<standin::MethodRecord> writer = MethodsOf(host().Registrations()[kStreamWriter]);
    const std::vector<standin::MethodRecord> binaryWriter = MethodsOf(host().Registrations()[kBinaryStreamWriter]);
    ASSERT_EQ(writer.size(), binaryWriter.size());
    for (std::size_t m = 0; m < writer.size(); ++m) {
        EXPECT_EQ(writer[m].declaration, binaryWriter[m].declaration);  // one text, two copies of the record
    }
}

TEST_F(StreamInterfaces, AFiveNineHostGetsTheStoredTablesTheTwoWritersSharingOne) {
    StartHost(Settings().Version(5.9));
    host().Load(TARN_VOSK_STREAMS_PATH);
    ASSERT_EQ(host().Registrations().size(), 7u);
    // At 5.9 the stored tables are used as they are, and the two writers point at one table.
    EXPECT_EQ(TableOf(kStreamWriter), TableOf(kBinaryStreamWriter));
    std::set<const MethodDefinition*> tables;
    for (std::size_t i = 0; i < 7; ++i) tables.insert(TableOf(i));
    // Seven registrations share six tables: the two writers count once, and every other interface
    // has its own.
    EXPECT_EQ(tables.size(), 6u);
}

// With no version callback the plug-in can only declare its version; it registers nothing.
TEST_F(StreamInterfaces, WithoutAVersionCallbackOnlyTheVersionIsDeclared) {
    StartHost(Settings().Without("REALGetRBVersion"));
    host().Load(TARN_VOSK_STREAMS_PATH);
    EXPECT_EQ(host().Libraries()[0].declaredVersion, 9);
    EXPECT_TRUE(host().Registrations().empty());
    // The exact ask sequence: the version declaration, then the failed version lookup, and no
    // registration callback.
    EXPECT_EQ(host().AskedNames(), (std::vector<std::string>{"RegisterPluginVersion", "REALGetRBVersion"}));
}

// A lazily resolved callback is looked up once when the host has it, and
// again at every use while the host lacks it.
TEST_F(StreamInterfaces, AMissingRegistrationCallbackIsAskedForAtEachStep) {
    struct Case {
        bool hostHasIt;
        int asks;
    };
    // With the callback present it is looked up once; without it, it is looked up again for each
    // of the seven interfaces.
    for (const Case& c : {Case{true, 1}, Case{false, 7}}) {
        Settings settings;
        if (!c.hostHasIt) settings.Without("PluginRegisterInterface");
        StartHost(settings);
        host().Load(TARN_VOSK_STREAMS_PATH);
        EXPECT_EQ(host().AskCount("PluginRegisterInterface"), c.asks);
        EXPECT_EQ(host().Registrations().size(), c.hostHasIt ? 7u : 0u);
        // The version is asked for once and then read at every step.
        EXPECT_EQ(host().AskCount("REALGetRBVersion"), 1);
        // AskCount counts lookups and CallCount counts calls: one lookup of the version callback
        // serves all eight calls.
        EXPECT_EQ(host().CallCount("REALGetRBVersion"), 8);
    }
}

// Registration rewrites the library's static records; only a real unload
// gives the next load the records as stored.
TEST_F(StreamInterfaces, UnloadingGivesTheNextLoadFreshRecords) {
    // Loading at 5.8 rewrites the library's records into converted tables; the unload must discard
    // that state.
    StartHost(Settings().Version(5.8));
    host().Unload(host().Load(TARN_VOSK_STREAMS_PATH));
    StartHost(Settings().Version(9.0));
    host().Load(TARN_VOSK_STREAMS_PATH);
    ExpectTheSevenInterfaces();
    // Shared tables after reloading at 9.0 show that the stored records, not the 5.8 conversion,
    // were read.
    EXPECT_EQ(TableOf(kStreamWriter), TableOf(kBinaryStreamWriter));
}

}  // namespace
