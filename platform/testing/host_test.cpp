/*
 * Routes a Host's end-of-life issues into one GoogleTest failure, and gives HostTest a Host that
 * starts lazily and is reset at TearDown.
 */
#include "testing/host_test.h"

#include <string>

namespace standin::testing {

void FailTestsOnHostIssues() {
    Host::SetIssueHandler([](const std::vector<std::string>& issues) {
        std::string report = "the stand-in host ended with issues:";
        for (const std::string& issue : issues) report += "\n  " + issue;
        ADD_FAILURE() << report;
    });
}

void HostTest::SetUp() { FailTestsOnHostIssues(); }

void HostTest::TearDown() { EndHost(); }

Host& HostTest::StartHost(Settings settings) {
    // Ending the old Host first runs its checks before the new one replaces it.
    EndHost();
    host_ = std::make_unique<Host>(std::move(settings));
    return *host_;
}

Host& HostTest::host() {
    if (host_ == nullptr) StartHost();
    return *host_;
}

void HostTest::EndHost() { host_.reset(); }

}  // namespace standin::testing
