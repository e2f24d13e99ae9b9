/*
 * Makes a new, uniquely named directory under the system's temporary directory, trying up to 100
 * random names, and removes it with all its contents on destruction.
 */
#include "temp_dir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir(const std::string& prefix) {
    std::random_device entropy;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + std::to_string(entropy()) + std::to_string(entropy()));
        std::error_code error;
        // False when the name already exists or creation fails, so that name is skipped rather
        // than shared.
        if (std::filesystem::create_directory(candidate, error)) {
            root_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace test_support
