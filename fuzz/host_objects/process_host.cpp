/*
 * Lazily builds the state every run in the process shares: a temporary directory that is removed
 * at exit, one host with both plug-ins loaded and the test classes defined, and a fixed 64-byte
 * memory area.
 */
#include "host_objects/process_host.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "host_objects/scripted_objects.h"

namespace host_objects {

Places& ThePlaces() {
    static Places places = [] {
        Places made;
        std::string name = fuzz::TemporaryDirectory() + "/tarn-fuzz-objects-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so afterwards `name` holds the created path.
        fuzz::Require(mkdtemp(name.data()) != nullptr, "a temporary directory");
        made.directory = name;
        made.input = made.directory / "input.gz";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ThePlaces().directory, ignored);
        });
        return made;
    }();
    return places;
}

standin::Host& TheHost() {
    static standin::Host* host = [] {
        // The host is allocated with new and never deleted, so its destructor never runs, not even
        // at exit.
        auto* made = new standin::Host();
        made->Load(TARN_VOSK_STREAMS_PATH);
        made->Load(TARN_ZSTREAM_PATH);
        DefineTestClasses(*made);
        return made;
    }();
    return *host;
}

unsigned char* BareMemory() {
    // The array is static, so every call returns the same 64 bytes.
    static unsigned char memory[64];
    return memory;
}

}  // namespace host_objects
