// The program's own side of a run: the files (or standard input and output)
// that it reads the bytes from and writes the bytes to, in binary mode and
// without a stdio buffer, with running counts and a sticky failure flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace streamhost {

// The operand that names standard input or standard output.
inline constexpr const char* kStdioOperand = "-";

// How an operand is shown in messages.
std::string DisplayName(const std::string& operand, bool isSource);

// Puts standard input and output into binary mode, so that no line ends are
// translated on systems that distinguish text mode.
void MakeStdioBinary();

// Closes a file that the stream opened; standard input and output are only
// flushed, never closed.
struct FileCloser {
    bool owned = true;
    void operator()(std::FILE* file) const;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A file or standard input, read front to back.
class ByteSource {
public:
    // Null when the file cannot be opened.
    static std::unique_ptr<ByteSource> Open(const std::string& operand);

    // Reads up to `count` bytes into `into`; 0 at the end or after a failure.
    std::size_t Read(char* into, std::size_t count);
    bool AtEnd() const;
    bool Failed() const { return failed_; }
    uint64_t Total() const { return total_; }

private:
    explicit ByteSource(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;     // the open file, or stdin (not owned)
    uint64_t total_ = 0;  // bytes read so far
    bool failed_ = false; // set once a read reported an error; stays set
};

// A file or standard output, written front to back.
class ByteSink {
public:
    // Null when the file cannot be created.
    static std::unique_ptr<ByteSink> Open(const std::string& operand);

    // Writes all `count` bytes; false (and Failed() from then on) when the
    // file took fewer.
    bool Write(const char* from, std::size_t count);
    // Flushes and closes (stdout: flushes); false when that failed.
    bool Finish();
    bool Failed() const { return failed_; }
    uint64_t Total() const { return total_; }

private:
    explicit ByteSink(FileHandle file) : file_(std::move(file)) {}
    FileHandle file_;     // the open file, or stdout (not owned); null once finished
    uint64_t total_ = 0;  // bytes the file took so far
    bool failed_ = false; // set once a write or the finish failed; stays set
};

}  // namespace streamhost
