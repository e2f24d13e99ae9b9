// TarnZStream as the host sees it when it loads the library: the three class
// records with their method and property tables, the host version policy,
// the callbacks it asks for, and what becomes of object constructors without
// TarnVoskStreams.
#include <algorithm>
#include <map>
#include <set>

#include "standin/records.h"
#include "zstream_test_support.h"

namespace zstream_test {
namespace {

struct ExpectedProperty {
    const char* name;
    const char* type;
    bool hasSetter;
};

struct ExpectedClass {
    const char* name;
    const char* interfaces;
    std::vector<std::string> methods;
    std::vector<ExpectedProperty> properties;
};

// Expected records in registration order: entry i is checked against registrations[i]. The
// constructor declarations number 2 + 4 + 5 = 11, which is the count
// SharedDeclarationsShareOneRoutine expects.
const ExpectedClass kClasses[] = {
    {"ZStream",
     "IStreamWriter,IStreamReader",
     {"Constructor(f as FolderItem,write as Boolean)",
      "Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)", "Write(data as String)",
      "Read(count as Integer) as String", "Close", "Seek(offset as Integer,relative as Boolean)",
      "LastError() as Integer", "EOF() as Boolean"},
     {{"ErrorValue", "Integer", false}, {"Position", "Integer", false}}},
    {"ZStreamReader",
     "IBinaryStreamReader,IBlockReader",
     {"Constructor(src as FolderItem)", "Constructor(reader as IBinaryStreamReader)",
      "Constructor(src as FolderItem,buffer as MemoryBlock)",
      "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)", "Read(count as Integer) as String", "Close",
      "Seek(offset as Integer,relative as Boolean)", "LastError() as Integer", "EOF() as Boolean",
      "ReadBlock() as Integer", "Bind(writer as IBlockWriter)", "ProcessBoundBlock()"},
     {{"Position", "Integer", false},
      {"Buffer", "MemoryBlock", true},
      {"CompressedBytesRead", "Integer", false},
      {"CompressedBytesProcessed", "Integer", false}}},
    {"ZStreamWriter",
     "IBinaryStreamWriter,IBlockWriter",
     {"Constructor(dst as FolderItem)", "Constructor(writer as IBinaryStreamWriter)",
      "Constructor(dst as FolderItem,buffer as MemoryBlock)",
      "Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)",
      "Constructor(writer as BinaryStream,includeGZHeader as Boolean)", "Write(data as String)", "Close",
      "Seek(offset as Integer,relative as Boolean)", "LastError() as Integer", "WriteBlock(count as Integer)"},
     {{"Position", "Integer", false},
      {"Buffer", "MemoryBlock", true},
      {"CRC", "Integer", false},
      {"CompressedSize", "Integer", false},
      {"UncompressedSize", "Integer", false}}},
};

// The exact order here is also checked:
// EagerCallbacksAreAskedForOnceInTheirOrderBeforeAnyClassIsRegistered expects each name once, in
// this sequence, before PluginRegisterClass. Below host 5.5 none of them may be asked at all.
const char* const kEagerCallbacks[] = {"REALBuildString", "REALUnlockString", "REALUnlockObject", "REALLockObject",
                                       "newMemoryBlock",  "memoryBlockGetPtr", "memoryBlockGetSize"};

class Registration : public ZStreamTest {
protected:
    // Only the registrations made by the ZStream library, picked out by the handle that
    // LoadPlugins kept. The interface library's records never appear here.
    std::vector<standin::Registration> ClassRegistrations() { return host().RegistrationsOf(ZStreamLibrary()); }

    // Every registration against the three expected classes: order, record
    // words, and the tables as this host's method record size reads them.
    void ExpectTheThreeClasses() {
        const std::vector<standin::Registration> registrations = ClassRegistrations();
        ASSERT_EQ(registrations.size(), std::size(kClasses));
        // Only long method records carry a flags word. With short records the decoded flags must
        // be absent rather than zero.
        const bool longRecords = host().MethodRecordSize() == standin::kLongMethodRecordSize;
        for (std::size_t i = 0; i < registrations.size(); ++i) {
            const ExpectedClass& expected = kClasses[i];
            SCOPED_TRACE(expected.name);
            const standin::Registration& registration = registrations[i];
            ASSERT_EQ(registration.kind, standin::RecordKind::Class);
            EXPECT_TRUE(registration.accepted) << registration.refusal;
            EXPECT_EQ(registration.name, expected.name);

            // ClassRecord gives the raw definition the library passed in, so these checks read the
            // library's own words and not the host's copy.
            const ClassDefinition& record = *registration.ClassRecord();
            EXPECT_EQ(record.version, 9u);
            EXPECT_EQ(record.superName, nullptr);
            // The instance data is 52 bytes on the 32-bit target, wider where pointers are.
            if (sizeof(void*) == 4) {
                EXPECT_EQ(record.dataSize, 52u);
            } else {
                // The 52-byte floor holds on 64-bit builds too; only its exact value depends on
                // pointer width.
                EXPECT_GE(record.dataSize, 52u);
            }
            EXPECT_EQ(record.dataOffset, 24u);
            EXPECT_EQ(record.flags, 4u);
            EXPECT_STREQ(record.interfaces, expected.interfaces);
            EXPECT_EQ(record.methodCount, static_cast<int32_t>(expected.methods.size()));
            EXPECT_EQ(record.propertyCount, static_cast<int32_t>(expected.properties.size()));
            EXPECT_EQ(record.events, nullptr);
            EXPECT_EQ(record.eventCount, 0);
            EXPECT_EQ(record.eventInstances, nullptr);
            EXPECT_EQ(record.eventInstanceCount, 0);
            for (uint32_t word : record.reserved) EXPECT_EQ(word, 0u);
            EXPECT_EQ(record.extraProperties, nullptr);
            EXPECT_EQ(record.extraPropertyCount, 0);
            EXPECT_EQ(record.extraMethods, nullptr);
            EXPECT_EQ(record.extraMethodCount, 0);
            // Every class is compared against the first record, so all three must share one
            // constructor routine and one destructor routine.
            const ClassDefinition& first = *registrations[0].ClassRecord();
            EXPECT_NE(record.constructor, nullptr);
            EXPECT_NE(record.destructor, nullptr);
            EXPECT_EQ(record.constructor, first.constructor);
            EXPECT_EQ(record.destructor, first.destructor);

            // The method table is decoded with the host's record size. Reading it with the other
            // size would shift every declaration after the first.
            const std::vector<standin::MethodRecord> methods =
                standin::ReadMethodRecords(record.methods, record.methodCount, host().MethodRecordSize());
            ASSERT_EQ(methods.size(), expected.methods.size());
            for (std::size_t m = 0; m < methods.size(); ++m) {
                EXPECT_EQ(std::string(methods[m].declaration), expected.methods[m]);
                EXPECT_NE(methods[m].routine, nullptr);
                EXPECT_EQ(methods[m].setter, nullptr);
                if (longRecords) {
                    EXPECT_EQ(methods[m].flags, kMethodFlags);
                } else {
                    EXPECT_FALSE(methods[m].flags.has_value());
                }
            }
            // The host's own view of the class must list the same number of methods and keep flags
            // 4. This catches records the host accepted but trimmed.
            const standin::ClassInfo& known = *host().FindClass(expected.name);
            EXPECT_EQ(known.methods.size(), expected.methods.size());
            EXPECT_EQ(known.flags, 4u);

            for (std::size_t p = 0; p < expected.properties.size(); ++p) {
                // Indexing by the expected count is in bounds only because propertyCount was
                // already checked equal to it.
                const PropertyDefinition& property = record.properties[p];
                const ExpectedProperty& want = expected.properties[p];
                SCOPED_TRACE(want.name);
                EXPECT_EQ(property.reserved0, 0u);
                EXPECT_STREQ(property.name, want.name);
                EXPECT_STREQ(property.typeName, want.type);
                EXPECT_EQ(property.flags, kPropertyFlags | kPropertyFlagHostSet);
                EXPECT_NE(property.getter, nullptr);
                // Only the Buffer properties have a setter; every other property must have none.
                EXPECT_EQ(property.setter != nullptr, want.hasSetter);
                EXPECT_EQ(property.parameter, 0);
                for (uint32_t word : property.reserved) EXPECT_EQ(word, 0u);
            }
        }
        // Checked once after all three classes, so a violation from any record fails the test.
        EXPECT_TRUE(host().Violations().empty());
    }
};

TEST_F(Registration, RegistersTheThreeClassesInOrderWithTheirTables) {
    StartPlugins();
    EXPECT_EQ(host().Libraries()[ZStreamLibrary()].declaredVersion, 9);
    ExpectTheThreeClasses();
    EXPECT_EQ(host().AskCount("RegisterPluginVersion"), 2);  // once by each library
    // A single ask, although three classes are registered.
    EXPECT_EQ(host().AskCount("PluginRegisterClass"), 1);
    // The tables differ between classes: a writer has no EOF and ZStream has no Buffer. Lookups of
    // those must give nothing.
    EXPECT_EQ(host().FindClass("ZStreamWriter")->FindMethodByText("EOF() as Boolean"), nullptr);
    EXPECT_EQ(host().FindClass("ZStream")->FindProperty("Buffer"), nullptr);
}

// One routine serves a declaration, or a property, in every class that has
// it; every constructor has a routine of its own.
TEST_F(Registration, SharedDeclarationsShareOneRoutine) {
    StartPlugins();
    // Keyed by method text, or by "get " plus the property name for getters. emplace keeps the
    // first class's routine, so each later class with the same key must match it.
    std::map<std::string, Routine> routineOf;
    std::set<Routine> constructors;
    std::size_t constructorCount = 0;
    for (const ExpectedClass& expected : kClasses) {
        const standin::ClassInfo& known = *host().FindClass(expected.name);
        for (const standin::MethodEntry& method : known.methods) {
            // Constructors are left out of the sharing check. Collecting them in a set and
            // comparing its size with the count proves that no two share a routine.
            if (method.declaration.name == "Constructor") {
                constructors.insert(method.routine);
                ++constructorCount;
                continue;
            }
            auto [entry, added] = routineOf.emplace(method.text, method.routine);
            EXPECT_EQ(entry->second, method.routine) << expected.name << " " << method.text;
        }
        for (const standin::PropertyEntry& property : known.properties) {
            auto [entry, added] = routineOf.emplace("get " + property.name, property.getter);
            EXPECT_EQ(entry->second, property.getter) << expected.name << " " << property.name;
        }
    }
    EXPECT_EQ(constructorCount, 11u);
    EXPECT_EQ(constructors.size(), 11u);
    // ErrorValue and LastError give the same values, yet they must be separate routines.
    EXPECT_NE(routineOf.at("get ErrorValue"), routineOf.at("LastError() as Integer"));
}

TEST_F(Registration, ObjectsOfEveryClassHaveTheirInstanceDataAt24) {
    StartPlugins();
    for (const ExpectedClass& expected : kClasses) {
        // The distance from the object handle to its instance data must equal the record's
        // dataOffset of 24, for every class.
        const ObjectRef object = host().New(expected.name);
        EXPECT_EQ(static_cast<unsigned char*>(object.InstanceData()) - reinterpret_cast<unsigned char*>(object.Handle()),
                  24)
            << expected.name;
    }
}

// A host that already has a class named ZStream refuses that record and
// accepts the other two. Their objects must find their data where the host
// put it, not at the offset 0 that the refused record still holds, which is
// the object's own header.
TEST_F(Registration, AHostThatRefusesZStreamStillServesTheOtherTwoClasses) {
    // The host is started and ZStream defined before the libraries load, so that the name is
    // already taken when the library registers.
    StartHost();
    host().DefineClass("ZStream");
    LoadPlugins();
    const std::vector<standin::Registration> registrations = ClassRegistrations();
    ASSERT_EQ(registrations.size(), 3u);
    EXPECT_FALSE(registrations[0].accepted);
    EXPECT_EQ(registrations[0].refusal, "the name is taken");
    // ASSERT, because the rest of the test depends on the refused record still holding offset 0.
    ASSERT_EQ(registrations[0].ClassRecord()->dataOffset, 0u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(registrations[i].accepted) << registrations[i].name;
        EXPECT_EQ(registrations[i].ClassRecord()->dataOffset, 24u);
    }
    // The refusal's violation is cleared, so that the check at the end sees only violations caused
    // by using the two accepted classes.
    ASSERT_EQ(host().Violations().size(), 1u);  // the refusal itself
    host().ClearViolations();

    const std::string data = TextData(30000);
    {
        const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"));
        writer.Call("Write", data);
        writer.Call("Close");
        EXPECT_EQ(LastError(writer), 0);
        EXPECT_EQ(Integer(writer, "UncompressedSize"), 30000);
        const ObjectRef reader = host().Construct("ZStreamReader", FileItem("out.gz"));
        EXPECT_EQ(ReadAll(reader), data);
        EXPECT_EQ(LastError(reader), 0);
    }
    EXPECT_TRUE(host().Violations().empty());
}

struct VersionCase {
    double version;
    bool registers;
};

// Lets gtest print each parameter as "host 5.4" and so on in test names and failure messages.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << "host " << c.version; }

class RegistrationAtVersion : public Registration, public ::testing::WithParamInterface<VersionCase> {};

// Nothing below 5.5, not even a look-up of the eager callbacks; 12-byte method
// records from 5.5 up to below 5.9; the stored 16-byte records from 5.9 on.
TEST_P(RegistrationAtVersion, FollowsTheHostVersionPolicy) {
    StartPlugins(Settings().Version(GetParam().version));
    EXPECT_EQ(host().Libraries()[ZStreamLibrary()].declaredVersion, 9);
    if (GetParam().registers) {
        // Short records for 5.5 up to below 5.9, long ones from 5.9: 5.5 and 5.8 give short
        // records, while 5.9 and 2019.0 give long ones.
        EXPECT_EQ(host().MethodRecordSize(),
                  GetParam().version < 5.9 ? standin::kShortMethodRecordSize : standin::kLongMethodRecordSize);
        ExpectTheThreeClasses();
        for (const char* name : kEagerCallbacks) EXPECT_EQ(host().AskCount(name), 1) << name;
    } else {
        // Below the threshold the host sees no record, no class, no eager callback ask and no
        // PluginRegisterClass ask.
        EXPECT_TRUE(ClassRegistrations().empty());
        EXPECT_EQ(host().FindClass("ZStream"), nullptr);
        for (const char* name : kEagerCallbacks) EXPECT_EQ(host().AskCount(name), 0) << name;
        EXPECT_EQ(host().AskCount("PluginRegisterClass"), 0);
    }
}

// 5.4999 sits just below the 5.5 threshold and 5.5 exactly on it, so both sides of the comparison
// are covered.
INSTANTIATE_TEST_SUITE_P(Versions, RegistrationAtVersion,
                         ::testing::Values(VersionCase{5.4, false}, VersionCase{5.4999, false},
                                           VersionCase{5.5, true}, VersionCase{5.8, true}, VersionCase{5.9, true},
                                           VersionCase{2019.0, true}));

TEST_F(Registration, EagerCallbacksAreAskedForOnceInTheirOrderBeforeAnyClassIsRegistered) {
    // Loads only the ZStream library, without the interface library.
    StartPlugins(Settings(), false);
    std::vector<std::string> asked;
    // Only the eager names and PluginRegisterClass are kept, in asked order, so other asks may
    // come between them without failing the test.
    for (const std::string& name : host().AskedNames()) {
        if (std::find(std::begin(kEagerCallbacks), std::end(kEagerCallbacks), name) != std::end(kEagerCallbacks) ||
            name == "PluginRegisterClass") {
            asked.push_back(name);
        }
    }
    std::vector<std::string> expected(std::begin(kEagerCallbacks), std::end(kEagerCallbacks));
    expected.push_back("PluginRegisterClass");
    EXPECT_EQ(asked, expected);
}

TEST_F(Registration, AHostWithoutAVersionGetsOnlyTheDeclaredVersion) {
    // The host lacks REALGetRBVersion. The library then registers its version, asks for the host
    // version, and stops: nothing else is asked and nothing is registered.
    StartPlugins(Settings().Without("REALGetRBVersion"), false);
    EXPECT_EQ(host().Libraries()[ZStreamLibrary()].declaredVersion, 9);
    EXPECT_TRUE(host().Registrations().empty());
    EXPECT_EQ(host().AskedNames(), (std::vector<std::string>{"RegisterPluginVersion", "REALGetRBVersion"}));
}

// Without TarnVoskStreams the host knows none of the interfaces: every
// look-up of a host object's routine gives nothing, so the constructors over
// host objects cannot open, while those over files still work.
TEST_F(Registration, WithoutTheInterfaceLibraryObjectConstructorsFailWithErrorOne) {
    StartPlugins(Settings(), false);
    // Registration itself is unaffected by the missing interface library.
    ExpectTheThreeClasses();
    const ObjectRef reader = NewReader(Gzip("data"));
    const ObjectRef writer = NewWriter();
    // Every constructor that takes host stream objects, with and without a buffer: six in all.
    const ObjectRef objects[] = {
        host().Construct("ZStream", false, nullptr, reader),
        host().Construct("ZStream", true, writer, nullptr),
        host().Construct("ZStreamReader", reader),
        host().Construct("ZStreamReader", reader, host().NewMemoryBlock(16)),
        host().Construct("ZStreamWriter", writer),
        host().Construct("ZStreamWriter", writer, host().NewMemoryBlock(16)),
    };
    for (const ObjectRef& object : objects) EXPECT_EQ(LastError(object), 1) << object.ClassName();
    // The failed constructors never called the reader's Read or the writer's Write.
    EXPECT_EQ(ScriptOf(reader).readCalls, 0);
    EXPECT_TRUE(LogOf(writer)->writes.empty());

    // A file-backed constructor needs no interface routine and opens with error 0.
    const ObjectRef file = host().Construct("ZStreamWriter", FileItem("plain.gz"));
    EXPECT_EQ(LastError(file), 0);
    // A block writer cannot be bound either: its WriteBlock is not found.
    const ObjectRef blockWriter = NewBlockWriter();
    WriteGzipFile("in.gz", "abc");
    const ObjectRef source = host().Construct("ZStreamReader", FileItem("in.gz"));
    source.Call("Bind", blockWriter);
    source.Call("ProcessBoundBlock");
    EXPECT_TRUE(BlockLogOf(blockWriter)->counts.empty());
    // The test expects a reference count of two on the block writer here.
    EXPECT_EQ(blockWriter.RefCount(), 2);
}

}  // namespace
}  // namespace zstream_test
