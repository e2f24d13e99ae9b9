// A small library for the load-time code check to judge, built once per case
// in CMakeLists.txt. Without a case macro it runs no code of its own.
#include <cstdlib>

#if defined(_WIN32)
#define FIXTURE_EXPORT __declspec(dllexport)
#else
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FIXTURE_EXPORT void fixture_entry() {}

#if defined(TARN_FIXTURE_IMPORTED_CRT_ENTRY)
// Data of another DLL, referred to without dllimport: the linker lets
// mingw-w64's runtime patch the reference (a pseudo-relocation).
extern "C" char fixture_data[];
#endif

namespace {
#if defined(TARN_FIXTURE_STATIC_INITIALIZER)
// Initialized by a call the compiler cannot fold into constant data, so the
// library runs it when it is loaded.
const char* const home = std::getenv("HOME");
#else
const char* const home = nullptr;
#endif

#if defined(TARN_FIXTURE_INIT_ARRAY_ENTRY)
// An entry placed by hand, naming an exported function: GNU ld leaves the word
// in the file zero and fills it through a symbolic relocation at load time.
[[gnu::section(".init_array"), gnu::used]] void (*init_entry)() = &fixture_entry;
#endif

#if defined(TARN_FIXTURE_EMPTY_INIT_ARRAY_ENTRY)
// An empty entry placed by hand: a null constant needs no relocation, so the
// word is zero in the file and stays zero at load time.
[[gnu::section(".init_array"), gnu::used]] void (*empty_entry)() = nullptr;
#endif

#if defined(TARN_FIXTURE_NULL_CRT_ENTRY)
// An empty C++ initializer slot that is none of the runtime's markers.
[[gnu::section(".CRT$XCU"), gnu::used]] void (*crt_entry)() = nullptr;
#endif

#if defined(TARN_FIXTURE_IMPORTED_CRT_ENTRY)
[[gnu::section(".CRT$XCU"), gnu::used]] void* crt_entry = fixture_data;
#endif
}  // namespace

#if defined(TARN_FIXTURE_BASE_RELOCATED_ZERO_CRT_ENTRY)
// A C++ initializer slot that is zero in the file but carries a base
// relocation (the image base is fixed at 0x10000000 for this case), so a
// rebased load turns it into an address.
asm(".section .CRT$XCU,\"dw\"\n"
    ".quad __ImageBase - 0x10000000\n"
    ".text\n");
#endif

#if defined(TARN_FIXTURE_EXPORTED_DATA)
extern "C" FIXTURE_EXPORT char fixture_data[16];
char fixture_data[16];
#endif

extern "C" FIXTURE_EXPORT const char* fixture_home() { return home; }
