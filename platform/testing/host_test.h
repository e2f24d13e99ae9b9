// GoogleTest support for tests that drive plug-ins through the stand-in
// host: any Host that ends with violations or with live objects or Strings
// fails the running test, and HostTest owns a Host for a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "standin/host.h"

namespace standin::testing {

// Makes every Host that ends with issues fail the current test (instead of
// aborting). HostTest installs it; call it for tests without the fixture.
void FailTestsOnHostIssues();

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Ends the test's Host: anything still alive or any violation fails the test.
    void TearDown() override;

    // Starts the test's Host (ending a previous one first).
    Host& StartHost(Settings settings = Settings());
    // The test's Host; started with default settings on first use.
    Host& host();
    // Ends the test's Host now, with the same checks as at the end of the test.
    void EndHost();

private:
    std::unique_ptr<Host> host_;
};

}  // namespace standin::testing
