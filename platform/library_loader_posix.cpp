#include <dlfcn.h>

#include <utility>

#include "standin/library_loader.h"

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
    if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace standin
