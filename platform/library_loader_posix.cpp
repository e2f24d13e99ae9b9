#include <dlfcn.h>

#include <utility>

#include "standin/library_loader.h"

// A leak report names the frames of a library only while it is loaded, so a
// build with LeakSanitizer checks for leaks before each unload.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TARN_LEAK_CHECK_BEFORE_UNLOAD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TARN_LEAK_CHECK_BEFORE_UNLOAD)
#define TARN_LEAK_CHECK_BEFORE_UNLOAD 1
#endif
#if defined(TARN_LEAK_CHECK_BEFORE_UNLOAD)
#include <sanitizer/lsan_interface.h>
#endif

namespace standin {

LoadedLibrary::~LoadedLibrary() { Close(); }

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

LoadedLibrary LoadedLibrary::Open(const std::string& path, std::string& error) {
    // Local binding: two plug-ins' private symbols must never resolve to each other.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return LoadedLibrary(handle);
}

ExportedFunction LoadedLibrary::FindFunction(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    void* address = dlsym(handle_, name);
    // POSIX guarantees that an object address from dlsym converts to a function pointer.
    return reinterpret_cast<ExportedFunction>(address);
}

void LoadedLibrary::Close() {
    if (handle_ == nullptr) return;
#if defined(TARN_LEAK_CHECK_BEFORE_UNLOAD)
    // Reports what is lost by now with the library's frames symbolised; the
    // check at exit still fails the program for it.
    __lsan_do_recoverable_leak_check();
#endif
    dlclose(std::exchange(handle_, nullptr));
}

}  // namespace standin
