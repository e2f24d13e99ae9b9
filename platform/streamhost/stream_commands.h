// The three commands, each run against a Host that has both plug-ins loaded.
#pragma once

#include "command_line.h"
#include "outcome.h"
#include "standin/host.h"
#include "stream_objects.h"

namespace streamhost {

Outcome RunCommand(const Options& options, standin::Host& host, StreamObjectClasses& objects);

}  // namespace streamhost
