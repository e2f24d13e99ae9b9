// Loading a shared library and finding an export in it: the one place where
// the host touches the operating system's loader. One implementation per
// system is chosen at build time (dlopen/dlsym, LoadLibraryA/GetProcAddress).
#pragma once

#include <string>

namespace standin {

// Any exported function, untyped; cast back to its exact type before a call.
using ExportedFunction = void (*)();

// An open library; closing it really unloads it (unless the system still
// holds it for another reason), so a fresh load gets fresh module state.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Opens the library at the path; on failure the result is closed and
    // `error` says why.
    static LoadedLibrary Open(const std::string& path, std::string& error);

    bool IsOpen() const { return handle_ != nullptr; }

    // Address of the exported function of that name, or null.
    ExportedFunction FindFunction(const char* name) const;

    void Close();

private:
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // system handle; null when closed
};

}  // namespace standin
