// Host Strings as plug-ins meet them through REALBuildString and
// REALUnlockString, and the strict host's checks on what plug-ins do to them.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "testing/host_test.h"

namespace {

using BuildStringFn = HostString(const void*, int32_t);
using UnlockStringFn = void(HostString);

class Strings : public standin::testing::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        StartHost();
        build = reinterpret_cast<BuildStringFn*>(standin::Host::Resolver()("REALBuildString"));
        unlock = reinterpret_cast<UnlockStringFn*>(standin::Host::Resolver()("REALUnlockString"));
        ASSERT_NE(build, nullptr);
        ASSERT_NE(unlock, nullptr);
    }
    BuildStringFn* build = nullptr;
    UnlockStringFn* unlock = nullptr;
};

TEST_F(Strings, BuildStringCopiesBytesIntoTheRecordLayout) {
    HostString string = build("abc", 3);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->referenceCount, 1);
    EXPECT_EQ(string->length, 3);
    EXPECT_EQ(string->capacity, 3u);
    EXPECT_EQ(string->encoding, kNoEncoding);
    EXPECT_EQ(string->text[0], 3);  // the length byte
    EXPECT_EQ(std::memcmp(string->text + 1, "abc", 3), 0);
    EXPECT_EQ(string->text[4], 0);  // the NUL after the capacity
    EXPECT_EQ(host().LiveStrings(), 1u);
    unlock(string);
    EXPECT_EQ(host().LiveStrings(), 0u);
}

TEST_F(Strings, NullBytesGiveAZeroedStringOfThatLength) {
    HostString string = build(nullptr, 300);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->length, 300);
    EXPECT_EQ(string->text[0], 255);  // the length byte saturates
    for (int i = 1; i <= 301; ++i) ASSERT_EQ(string->text[i], 0) << i;
    std::memset(string->text + 1, 'x', 300);  // the caller may fill all of it
    string->length = 2;
    unlock(string);
}

// Without the zero fill only the text is left as it comes.
TEST_F(Strings, WithoutZeroFillTheRecordIsLaidOutAllTheSame) {
    StartHost(standin::Settings().WithoutZeroFill());
    HostString string = build(nullptr, 300);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->length, 300);
    EXPECT_EQ(string->capacity, 300u);
    EXPECT_EQ(string->text[0], 255);
    EXPECT_EQ(string->text[301], 0);
    std::memset(string->text + 1, 'x', 300);
    unlock(string);
    standin::StringRef copied = host().NewString("abc");
    EXPECT_EQ(copied.Str(), "abc");
}

// A host set to misbuild Strings gives plug-ins one a byte short or one
// without text; each is counted and released as any other, and the host's
// own Strings stay as asked.
TEST_F(Strings, MisbuiltStringsAreCountedAndReleasedAsAnyOther) {
    StartHost(standin::Settings().Building(standin::BuiltStrings::OneByteShort));
    HostString shorter = build("abc", 3);
    ASSERT_NE(shorter, nullptr);
    EXPECT_EQ(shorter->length, 2);
    EXPECT_EQ(std::memcmp(shorter->text + 1, "ab", 2), 0);
    EXPECT_EQ(build("a", 1), nullptr);
    EXPECT_EQ(host().NewString("abc").Str(), "abc");
    unlock(shorter);

    StartHost(standin::Settings().Building(standin::BuiltStrings::WithoutText));
    HostString textless = build("abc", 3);
    ASSERT_NE(textless, nullptr);
    EXPECT_EQ(textless->text, nullptr);
    EXPECT_EQ(textless->length, 3);
    EXPECT_EQ(host().LiveStrings(), 1u);
    unlock(textless);
    EXPECT_EQ(host().LiveStrings(), 0u);
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(Strings, ZeroOrNegativeCountsGiveTheNullString) {
    EXPECT_EQ(build("abc", 0), nullptr);
    EXPECT_EQ(build("abc", -1), nullptr);
    EXPECT_EQ(build(nullptr, 0), nullptr);
    unlock(nullptr);  // accepted and ignored
    EXPECT_EQ(host().LiveStrings(), 0u);
    EXPECT_TRUE(host().Violations().empty());
}

TEST_F(Strings, HostStringsAndTheirHandles) {
    standin::StringRef text = host().NewString(std::string("a\0b", 3));
    EXPECT_EQ(text.Str(), std::string("a\0b", 3));
    EXPECT_TRUE(host().NewString("").IsNull());
    standin::StringRef empty = host().NewEmptyString();
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 0);
    {
        standin::StringRef copy = text;
        EXPECT_EQ(text.RefCount(), 2);
    }
    EXPECT_EQ(text.RefCount(), 1);
    EXPECT_EQ(host().LiveStrings(), 2u);
}

// A host program fills a String of its own in place and reads one without
// copying it.
TEST_F(Strings, AStringFilledInPlaceAndViewedWhereItIs) {
    standin::StringRef string = host().NewStringOfSize(300);
    ASSERT_FALSE(string.IsNull());
    EXPECT_EQ(string.View(), std::string(300, '\0'));
    std::memcpy(string.Data(), "abc", 3);
    string.SetLength(3);
    EXPECT_EQ(string.View(), "abc");
    EXPECT_EQ(string.View().data(), string.Data());
    EXPECT_EQ(string.Handle()->text[0], 3);  // the length byte follows
    EXPECT_EQ(string.Capacity(), 300u);
    for (int32_t badLength : {301, -1}) EXPECT_THROW(string.SetLength(badLength), std::out_of_range) << badLength;
    EXPECT_EQ(string.Length(), 3);

    EXPECT_TRUE(host().NewStringOfSize(0).IsNull());
    const standin::StringRef null;
    EXPECT_TRUE(null.View().empty());
    EXPECT_EQ(null.Data(), nullptr);
    null.SetLength(0);
    EXPECT_THROW(null.SetLength(1), std::out_of_range);
    EXPECT_TRUE(host().Violations().empty());
}

// A plug-in may set a String's length, but never outside 0..capacity.
TEST_F(Strings, ALengthOutsideTheCapacityIsAViolationAtRelease) {
    for (int32_t badLength : {4, -1}) {
        HostString string = build("abc", 3);
        string->length = badLength;
        unlock(string);
        ASSERT_EQ(host().Violations().size(), 1u) << badLength;
        EXPECT_NE(host().Violations()[0].find("length " + std::to_string(badLength)), std::string::npos);
        host().ClearViolations();
    }
}

TEST_F(Strings, ReleasingAStringTwiceOrAForeignOneIsAViolation) {
    HostString string = build("abc", 3);
    unlock(string);
    unlock(string);  // no longer live: the host does not touch it
    StringRecord foreign{1, nullptr, 0, 0, kNoEncoding};
    unlock(&foreign);
    EXPECT_EQ(host().Violations().size(), 2u);
    host().ClearViolations();
}

}  // namespace
