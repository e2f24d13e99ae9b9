/*
 * Creates the benchmark's scratch folder and compares files by reading each one whole into memory.
 * The destructor removes the folder only when it was created here and is not being kept.
 */
#include "scratch_files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace bench {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

ScratchDir::ScratchDir(const std::string& given, bool keep) : keep_(keep) {
    if (!given.empty()) {
        path_ = given;
    } else {
        // The steady clock's tick count makes the folder name, e.g. tarn-bench-123456789.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = (fs::temp_directory_path() / ("tarn-bench-" + std::to_string(stamp))).string();
        created_ = true;
    }
    // create_directories accepts a folder that already exists, so a given path may already be
    // there. A given folder is never removed.
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    if (keep_) {
        std::printf("\nscratch files kept in %s\n", path_.c_str());
    } else if (created_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

std::string ScratchDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

void RequireSameFile(const std::string& expected, const std::string& actual) {
    if (ReadWhole(expected) != ReadWhole(actual)) throw std::runtime_error(actual + " differs from " + expected);
}

}  // namespace bench
