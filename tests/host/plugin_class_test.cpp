// Classes that a plug-in registers: the host's rules at registration, the
// object layout and life it gives their objects, and calls of their
// methods and properties by declaration.
#include <gtest/gtest.h>

#include <cstring>

#include "standin/records.h"
#include "testing/host_test.h"

namespace {

using standin::ObjectRef;
using standin::RecordKind;

class PluginClasses : public standin::testing::HostTest {
protected:
    // This is the plug-in's own ClassDefinition as the host holds it, so the test sees what the
    // host wrote into it during registration.
    const ClassDefinition& ProbeRecord() {
        const standin::ClassInfo* probe = host().FindClass("Probe");
        EXPECT_NE(probe, nullptr);
        return *probe->ClassRecord();
    }
};

TEST_F(PluginClasses, RegistrationWritesTheDataOffsetAndMarksEveryProperty) {
    host().Load(TEST_PROBE_PATH);
    const ClassDefinition& record = ProbeRecord();
    // The probe's record starts with a data offset of 0; the host writes 24 into it at
    // registration.
    EXPECT_EQ(record.dataOffset, 24u);
    ASSERT_EQ(record.propertyCount, 4);
    for (int32_t i = 0; i < record.propertyCount; ++i) {
        // The host sets kPropertyFlagHostSet on each of the four properties, on top of the flags
        // the plug-in gave.
        EXPECT_EQ(record.properties[i].flags, kPropertyFlags | kPropertyFlagHostSet) << i;
    }
    const standin::ClassInfo& probe = *host().FindClass("Probe");
    ASSERT_EQ(probe.methods.size(), 12u);
    EXPECT_EQ(probe.methods[5].text, "Describe(flag as Boolean,text as String,item as FolderItem) as String");
    EXPECT_EQ(probe.interfaces, (std::vector<std::string>{"IBlockWriter", "IProbe"}));
    // The library keeps the version it passed to RegisterPluginVersion.
    EXPECT_EQ(host().Libraries()[0].declaredVersion, 9);
}

TEST_F(PluginClasses, ObjectsGetZeroedInstanceDataAt24AndTheirRoutinesRun) {
    host().Load(TEST_PROBE_PATH);
    ObjectRef item = host().NewFolderItem("/tmp/kept");
    {
        ObjectRef probe = host().New("Probe");
        // The destructor-free check: Initialize recorded whether it found all-zero bytes before
        // any constructor ran.
        EXPECT_TRUE(probe.Call("Constructed").AsBoolean());  // the constructor routine saw zeros
        // The instance data sits 24 bytes past the handle and is 8-aligned, which is where the
        // probe's Data() looks for it.
        EXPECT_EQ(static_cast<unsigned char*>(probe.InstanceData()) - reinterpret_cast<unsigned char*>(probe.Handle()), 24);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe.InstanceData()) % 8, 0u);
        // Constructor(item) locks the item it keeps, so the count goes from 1 to 2 and value is
        // set to 1.
        probe.Call("Constructor", item);
        int32_t value = 0;
        // memcpy reads value, the first int32 of the instance data, without casting the pointer.
        std::memcpy(&value, probe.InstanceData(), sizeof value);
        EXPECT_EQ(value, 1);  // the routine wrote its instance data where the host put it
        EXPECT_EQ(item.RefCount(), 2);
    }
    EXPECT_EQ(item.RefCount(), 1);  // the destructor routine released what the object held
    EXPECT_EQ(host().LiveObjectsOf("Probe"), 0u);
}

TEST_F(PluginClasses, OverloadedConstructorsAreChosenByArgumentTypes) {
    host().Load(TARN_VOSK_STREAMS_PATH);
    host().Load(TEST_PROBE_PATH);
    host().DefineClass("TestReader", "IBinaryStreamReader");
    ObjectRef item = host().NewFolderItem("/tmp/x");
    ObjectRef block = host().NewMemoryBlock(16);
    ObjectRef reader = host().New("TestReader");
    // Each constructor leaves its own number: the Integer one stores 42, and the item,
    // item-with-block and reader constructors store 1, 2 and 3.
    EXPECT_EQ(host().Construct("Probe", 42).Get("Value").AsInteger(), 42);
    EXPECT_EQ(host().Construct("Probe", item).Get("Value").AsInteger(), 1);
    EXPECT_EQ(host().Construct("Probe", item, block).Get("Value").AsInteger(), 2);
    EXPECT_EQ(host().Construct("Probe", reader).Get("Value").AsInteger(), 3);
    EXPECT_EQ(host().Construct("Probe", standin::Nil{"FolderItem"}).Get("Value").AsInteger(), 1);
    EXPECT_THROW(host().Construct("Probe", nullptr), std::logic_error);  // FolderItem or IBinaryStreamReader
}

TEST_F(PluginClasses, MethodsAndPropertiesAreCalledWithTheirExactTypes) {
    host().Load(TEST_PROBE_PATH);
    ObjectRef probe = host().Construct("Probe", 0);
    ObjectRef item = host().NewFolderItem("/tmp/x");
    // Add(1, 2, 3) gives 1*100 + 2*10 + 3 = 123.
    EXPECT_EQ(probe.Call("Add", 1, 2, 3).AsInteger(), 123);
    EXPECT_EQ(probe.Call("Describe", true, "abc", item).AsString().Str(), "T:abc:item");
    // The nil string adds no text and the nil item adds ":nil", giving "F:" + "" + ":nil".
    EXPECT_EQ(probe.Call("Describe", false, nullptr, nullptr).AsString().Str(), "F::nil");
    EXPECT_FALSE(probe.Call("Negate", true).AsBoolean());
    // The probe was built from an Integer and keeps nothing, so Kept returns nil.
    EXPECT_TRUE(probe.Call("Kept").IsNil());

    probe.Set("Value", 77);
    EXPECT_EQ(probe.Get("Value").AsInteger(), 77);
    EXPECT_EQ(probe.Get("Parameter").AsInteger(), 7);  // the record's parameter reaches the getter
    EXPECT_EQ(probe.Get("Name").AsString().Str(), "probe");
    probe.Set("Item", item);
    EXPECT_EQ(probe.Get("Item").AsObject().Handle(), item.Handle());
    EXPECT_EQ(item.RefCount(), 2);  // the test's and the probe's
    EXPECT_THROW(probe.Set("Parameter", 1), std::logic_error);  // read-only
    // A String is refused for an Integer property.
    EXPECT_THROW(probe.Set("Value", "text"), std::logic_error);
    EXPECT_THROW(probe.Get("Missing"), std::logic_error);
}

// A class needs a declared version above 2, an interface 4 or more.
TEST_F(PluginClasses, RegistrationsAreTakenOnlyFromPlugInsOfASufficientVersion) {
    // Each case says whether the plug-in can declare a version at all, and which of its
    // registrations the host should accept.
    struct Case {
        const char* path;
        bool declares;
        bool classAccepted;
        bool interfaceAccepted;
    };
    const Case cases[] = {
        {TEST_PROBE_V2_PATH, true, false, false},
        {TEST_PROBE_V3_PATH, true, true, false},
        {TEST_PROBE_V4_PATH, true, true, true},
        {TEST_PROBE_PATH, false, false, false},
    };
    for (const Case& c : cases) {
        standin::Settings settings;
        // Without the callback, the probe's entry point finds no RegisterPluginVersion to call and
        // declares no version.
        if (!c.declares) settings.Without("RegisterPluginVersion");
        // Each case starts a fresh host with its own settings, so no registration carries over
        // from the case before.
        standin::Host& h = StartHost(settings);
        h.Load(c.path);
        const std::vector<standin::Registration>& registrations = h.Registrations();
        // Refused registrations are still listed, in the entry point's order: the interface first,
        // then the class.
        ASSERT_EQ(registrations.size(), 2u) << c.path;
        EXPECT_EQ(registrations[0].kind, RecordKind::Interface);
        EXPECT_EQ(registrations[0].accepted, c.interfaceAccepted) << c.path;
        EXPECT_EQ(registrations[1].kind, RecordKind::Class);
        EXPECT_EQ(registrations[1].accepted, c.classAccepted) << c.path;
        EXPECT_EQ(h.FindClass("Probe") != nullptr, c.classAccepted);
        EXPECT_EQ(h.FindClass("IProbe") != nullptr, c.interfaceAccepted);
    }
}

// Once Load returns, the entry point has finished, so this direct PluginRegisterClass call comes
// outside any entry.
TEST_F(PluginClasses, ARegistrationOutsideAnEntryIsRefusedAndFlagged) {
    host().Load(TEST_PROBE_PATH);
    auto* registerClass = reinterpret_cast<void (*)(ClassDefinition*)>(standin::Host::Resolver()("PluginRegisterClass"));
    // The record is zeroed apart from its version and name.
    ClassDefinition late{};
    late.version = kRecordVersion;
    late.name = "Late";
    registerClass(&late);
    EXPECT_FALSE(host().Registrations().back().accepted);
    EXPECT_EQ(host().FindClass("Late"), nullptr);
    // The refusal records exactly one violation, which is cleared so the host ends without one.
    ASSERT_EQ(host().Violations().size(), 1u);
    host().ClearViolations();
}

// A host below 5.9 reads 12-byte method records: a plug-in that hands it
// its 16-byte table shows up as unreadable declarations.
TEST_F(PluginClasses, AnOldHostReadsALongTableAsGarbledDeclarations) {
    // With version 5.8 the host reads method records with the short size, so it steps through the
    // probe's table at the wrong stride; fewer than 12 declarations parse, and the failures are
    // recorded as violations.
    StartHost(standin::Settings().Version(5.8));
    EXPECT_EQ(host().MethodRecordSize(), standin::kShortMethodRecordSize);
    host().Load(TEST_PROBE_PATH);
    EXPECT_LT(host().FindClass("Probe")->methods.size(), 12u);
    EXPECT_FALSE(host().Violations().empty());
    host().ClearViolations();
}

TEST_F(PluginClasses, UnloadIsRefusedWhileObjectsOfItsClassesLive) {
    // Load returns the library's index into Libraries().
    const std::size_t probeLibrary = host().Load(TEST_PROBE_PATH);
    ObjectRef probe = host().Construct("Probe", 1);
    // A live Probe blocks the unload: the library stays loaded and one violation is recorded.
    host().Unload(probeLibrary);
    EXPECT_TRUE(host().Libraries()[probeLibrary].loaded);
    EXPECT_EQ(host().Violations().size(), 1u);
    host().ClearViolations();
    // Releasing the last Probe lets the next Unload go through, after which the class is gone and
    // New refuses it.
    probe.Reset();
    host().Unload(probeLibrary);
    EXPECT_FALSE(host().Libraries()[probeLibrary].loaded);
    EXPECT_EQ(host().FindClass("Probe"), nullptr);
    EXPECT_THROW(host().New("Probe"), std::logic_error);
}

}  // namespace
