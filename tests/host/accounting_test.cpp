// The host's accounting: what is left alive shows in its audit, and a Host
// that ends with a leak or a violation fails the running test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/host_test.h"

namespace {

class Accounting : public standin::testing::HostTest {};

TEST_F(Accounting, TheAuditNamesEverythingLeftAlive) {
    HostString string = host().NewString("left behind").Detach();
    HostObject block = host().NewMemoryBlock(8).Detach();
    EXPECT_EQ(host().LiveStrings(), 1u);
    EXPECT_EQ(host().LiveMemoryBlocks(), 1u);
    const std::vector<std::string> issues = host().Audit();
    ASSERT_EQ(issues.size(), 2u);
    std::string all = issues[0] + "\n" + issues[1];
    EXPECT_NE(all.find("MemoryBlock object"), std::string::npos) << all;
    EXPECT_NE(all.find("\"left behind\""), std::string::npos) << all;
    // Released, the audit is clean again.
    standin::StringRef(host(), string).Reset();
    standin::ObjectRef(host(), block).Reset();
    EXPECT_TRUE(host().Audit().empty());
}

TEST_F(Accounting, AHostEndingWithALeakFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            standin::Host leaking;
            leaking.NewString("forgotten").Detach();
        },
        "\"forgotten\" with 1 reference");
    EXPECT_NONFATAL_FAILURE(
        {
            standin::Host violated;
            violated.RecordViolation("something wrong");
        },
        "violation: something wrong");
}

TEST_F(Accounting, OnlyOneHostLivesAtATime) {
    host();
    EXPECT_THROW(standin::Host second, std::logic_error);
    EndHost();
    EXPECT_EQ(standin::Host::Current(), nullptr);
    standin::Host next;
    EXPECT_EQ(standin::Host::Current(), &next);
}

}  // namespace
