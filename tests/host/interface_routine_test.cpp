// GetInterfaceRoutine and REALLoadObjectMethod as plug-ins use them: a
// routine only for a class that implements a registered interface that
// declares the method; a method by its exact declaration otherwise.
#include <gtest/gtest.h>

#include "testing/host_test.h"

namespace {

using standin::ObjectRef;
using GetInterfaceRoutineFn = Routine(HostObject, const char*, const char*);
using LoadObjectMethodFn = Routine(HostObject, const char*);
using ReadFn = HostString(HostObject, int32_t);
using WriteFn = void(HostObject, HostString);
using WriteBlockFn = void(HostObject, int32_t);

// Both lookup callbacks are resolved once per test, as a plug-in would resolve them.
class InterfaceRoutines : public standin::testing::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        StartHost();
        getRoutine = reinterpret_cast<GetInterfaceRoutineFn*>(standin::Host::Resolver()("GetInterfaceRoutine"));
        loadMethod = reinterpret_cast<LoadObjectMethodFn*>(standin::Host::Resolver()("REALLoadObjectMethod"));
    }
    void DefineReaders() {
        // TestReader has a Read that matches the interface, a LastError whose result type is
        // String, and an Extra that the interface does not declare; Unlisted has a matching Read
        // but lists no interface.
        host().DefineClass("TestReader", "IBinaryStreamReader,IUnregistered")
            .Method("Read(count as Integer) as String", [](int32_t count) { return std::string(static_cast<std::size_t>(count), 'r'); })
            .Method("LastError() as String", [] { return std::string("wrong type"); })
            .Method("Extra() as Integer", [] { return 1; });
        host().DefineClass("Unlisted").Method("Read(count as Integer) as String", [](int32_t) { return std::string(); });
    }
    GetInterfaceRoutineFn* getRoutine = nullptr;
    LoadObjectMethodFn* loadMethod = nullptr;
};

TEST_F(InterfaceRoutines, AreFoundOnlyThroughARegisteredInterfaceThatTheClassImplements) {
    // The test that follows this one shows that, without this library loaded, the lookup finds
    // nothing even for a matching class.
    host().Load(TARN_VOSK_STREAMS_PATH);
    DefineReaders();
    ObjectRef reader = host().New("TestReader");
    ObjectRef unlisted = host().New("Unlisted");

    Routine read = getRoutine(reader.Handle(), "IBinaryStreamReader", "Read");
    ASSERT_NE(read, nullptr);
    // The StringRef takes over the routine's result and releases it at the end of the test;
    // Read(3) built "rrr".
    standin::StringRef got(host(), reinterpret_cast<ReadFn*>(read)(reader.Handle(), 3));
    EXPECT_EQ(got.Str(), "rrr");

    EXPECT_EQ(getRoutine(unlisted.Handle(), "IBinaryStreamReader", "Read"), nullptr);   // not implemented
    EXPECT_EQ(getRoutine(reader.Handle(), "IUnregistered", "Read"), nullptr);           // unknown interface
    EXPECT_EQ(getRoutine(reader.Handle(), "IBinaryStreamReader", "Extra"), nullptr);    // not declared there
    EXPECT_EQ(getRoutine(reader.Handle(), "IBinaryStreamReader", "EOF"), nullptr);      // the class lacks it
    EXPECT_EQ(getRoutine(nullptr, "IBinaryStreamReader", "Read"), nullptr);
    // These lookups are plain misses, and none records a violation.
    EXPECT_TRUE(host().Violations().empty());

    // A method of the interface's name but another signature is a fault of the class.
    EXPECT_EQ(getRoutine(reader.Handle(), "IBinaryStreamReader", "LastError"), nullptr);
    EXPECT_EQ(host().Violations().size(), 1u);
    // Cleared because a Host ending with a recorded violation fails the test.
    host().ClearViolations();
}

TEST_F(InterfaceRoutines, NeedTheInterfaceLibraryLoaded) {
    DefineReaders();
    ObjectRef reader = host().New("TestReader");
    EXPECT_EQ(getRoutine(reader.Handle(), "IBinaryStreamReader", "Read"), nullptr);
}

TEST_F(InterfaceRoutines, ServePlugInClassesByTheirInterfaceList) {
    host().Load(TARN_VOSK_STREAMS_PATH);
    host().Load(TEST_PROBE_PATH);
    // 10 goes to Constructor(value as Integer); WriteBlock(5) then adds 5 to it, giving 15.
    ObjectRef probe = host().Construct("Probe", 10);
    Routine writeBlock = getRoutine(probe.Handle(), "IBlockWriter", "WriteBlock");
    ASSERT_NE(writeBlock, nullptr);
    reinterpret_cast<WriteBlockFn*>(writeBlock)(probe.Handle(), 5);
    EXPECT_EQ(probe.Get("Value").AsInteger(), 15);
    // IProbe is registered by the probe itself and is in its interface list, while IBlockReader is
    // not in that list.
    EXPECT_NE(getRoutine(probe.Handle(), "IProbe", "Add"), nullptr);
    EXPECT_EQ(getRoutine(probe.Handle(), "IBlockReader", "ReadBlock"), nullptr);
}

TEST_F(InterfaceRoutines, LoadObjectMethodFindsTheExactDeclaration) {
    host().Load(TEST_PROBE_PATH);
    ObjectRef stream = host().NewBinaryStream();
    // The lookup matches the whole declaration text, parameter names included.
    Routine write = loadMethod(stream.Handle(), "Write(data as String)");
    ASSERT_NE(write, nullptr);
    standin::StringRef data = host().NewString("hello");
    reinterpret_cast<WriteFn*>(write)(stream.Handle(), data.Handle());
    EXPECT_EQ(host().BinaryStreamBytes(stream), "hello");
    // A declaration that differs only in its parameter name finds nothing.
    EXPECT_EQ(loadMethod(stream.Handle(), "Write(text as String)"), nullptr);
    EXPECT_EQ(loadMethod(nullptr, "Write(data as String)"), nullptr);

    ObjectRef probe = host().Construct("Probe", 1);
    EXPECT_NE(loadMethod(probe.Handle(), "LastError() as Integer"), nullptr);
    // Probe declares LastError with an Integer result, so the text without "as Integer" does not
    // match.
    EXPECT_EQ(loadMethod(probe.Handle(), "LastError()"), nullptr);
}

}  // namespace
