/*
 * The Windows side of the plug-in library handle: LoadLibraryA opens it, GetProcAddress finds
 * exports, and FreeLibrary closes it. Moves hand the module over and leave the source empty, so
 * exactly one handle frees it. Close clears the handle before freeing, so later calls, including
 * the destructor's, do nothing.
 */
#include <windows.h>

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
    HMODULE module = LoadLibraryA(path.c_str());
    // GetLastError is read right after the failed call, before anything else can overwrite it.
    if (module == nullptr) error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return LoadedLibrary(static_cast<void*>(module));
}

ExportedFunction LoadedLibrary::FindFunction(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    return reinterpret_cast<ExportedFunction>(address);
}

void LoadedLibrary::Close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace standin
