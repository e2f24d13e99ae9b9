// What every run of the host_objects fuzzer in a process shares: one
// stand-in host with both plug-ins loaded and the scripted classes defined,
// a directory for the FolderItems' files, and the memory that bare blocks
// point at.
#pragma once

#include <filesystem>

#include "standin/host.h"

namespace host_objects {

// Places for FolderItems, in a directory of this process.
struct Places {
    std::filesystem::path directory;
    std::filesystem::path input;  // rewritten from the script each run
    int outputs = 0;
};

Places& ThePlaces();

// One host for the whole process, so the plug-ins are loaded once; it is
// never ended, and each run leaves it as empty as it found it.
standin::Host& TheHost();

// What bare blocks point at; the plug-ins must never touch it.
unsigned char* BareMemory();

}  // namespace host_objects
