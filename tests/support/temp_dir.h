// A fresh directory for a test's files, under the system's temporary
// directory, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
public:
    // The directory's name is the prefix and random digits; it is made anew,
    // so tests running side by side never share one. Throws
    // std::runtime_error when no directory can be made.
    explicit TempDir(const std::string& prefix = "tarn_tests_");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path File(const std::string& name) const { return root_ / name; }
    const std::filesystem::path& Path() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace test_support
