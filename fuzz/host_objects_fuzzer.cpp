// Object sequences through the stand-in host with TarnVoskStreams and
// TarnZStream loaded (once per process): each input is a script of objects,
// calls and host code that acts back (its format: host_objects/script.h),
// run and checked by host_objects/run.h.
#include <cstddef>
#include <cstdint>

#include "host_objects/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    host_objects::Run(data, size).Execute();
    return 0;
}
