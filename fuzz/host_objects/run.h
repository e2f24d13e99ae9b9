// One run of the host_objects fuzzer over one input: the script's operations
// in order, and the actions that host objects take from inside their routine
// calls, at most two calls deep. At the end every reference is dropped and
// the host must be left as it was found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_objects/calls.h"
#include "host_objects/model.h"
#include "host_objects/script.h"
#include "host_objects/scripted_objects.h"
#include "standin/host.h"

namespace host_objects {

class Run {
public:
    Run(const uint8_t* data, std::size_t size);

    // The run in progress, to which host objects' routines report.
    static Run* Active() { return active_; }

    void Execute();

    // A routine of a host object runs: it may take an action of its plan.
    void HostCodeRuns(Actor& actor, HostRoutine routine);

private:
    void Act(Actor& actor, const Action& action);
    void EndRun();

    static inline Run* active_ = nullptr;

    standin::Host& host_;
    Model model_;
    Calls calls_;
    Script script_;
    int actionDepth_ = 0;
};

}  // namespace host_objects
