// Binary-mode byte sources and sinks over std::FILE.
#include "byte_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace streamhost {

// The stdio operand gets a word that depends on the direction. Any other operand is quoted as
// given, so "out.gz" becomes 'out.gz'.
std::string DisplayName(const std::string& operand, bool isSource) {
    if (operand == kStdioOperand) return isSource ? "standard input" : "standard output";
    return "'" + operand + "'";
}

void MakeStdioBinary() {
#ifdef _WIN32
    // Both standard streams are switched together, and only on Windows; elsewhere this function
    // compiles to nothing.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void FileCloser::operator()(std::FILE* file) const {
    // The owned flag is false only for the stdin and stdout handles made in Open. Flushing them
    // instead of closing them keeps the process's standard streams usable after the handle is
    // gone.
    if (owned) {
        std::fclose(file);
    } else {
        std::fflush(file);
    }
}

namespace {

// The program reads and writes whole pieces (64 KiB Strings, the plug-in's
// 16 KiB buffers), so a stdio buffer would only split them or copy them: each
// piece goes straight between the file and the program's memory in one call.
FileHandle Unbuffered(FileHandle file) {
    if (file != nullptr) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

}  // namespace

std::unique_ptr<ByteSource> ByteSource::Open(const std::string& operand) {
    FileHandle file;
    if (operand == kStdioOperand) {
        file = FileHandle(stdin, FileCloser{false});
    } else {
        file = FileHandle(std::fopen(operand.c_str(), "rb"), FileCloser{true});
    }
    file = Unbuffered(std::move(file));
    // The null check comes after Unbuffered because Unbuffered passes a null handle through
    // untouched. A failed fopen reaches here as null.
    if (file == nullptr) return nullptr;
    return std::unique_ptr<ByteSource>(new ByteSource(std::move(file)));
}

std::size_t ByteSource::Read(char* into, std::size_t count) {
    // Once failed_ is set, every later call returns 0 without touching the file, just as it does
    // at the end of the data.
    if (failed_ || count == 0) return 0;
    const std::size_t got = std::fread(into, 1, count, file_.get());
    total_ += got;
    // A short read alone may just be end of file. Only ferror marks a real fault, so callers use
    // Failed and AtEnd to tell the two apart.
    if (got < count && std::ferror(file_.get()) != 0) failed_ = true;
    return got;
}

bool ByteSource::AtEnd() const {
    return std::feof(file_.get()) != 0;
}

std::unique_ptr<ByteSink> ByteSink::Open(const std::string& operand) {
    FileHandle file;
    if (operand == kStdioOperand) {
        file = FileHandle(stdout, FileCloser{false});
    } else {
        file = FileHandle(std::fopen(operand.c_str(), "wb"), FileCloser{true});
    }
    file = Unbuffered(std::move(file));
    if (file == nullptr) return nullptr;
    return std::unique_ptr<ByteSink>(new ByteSink(std::move(file)));
}

bool ByteSink::Write(const char* from, std::size_t count) {
    // After Finish, file_ is null, so a later Write also marks the sink failed.
    if (failed_ || file_ == nullptr) {
        failed_ = true;
        return false;
    }
    // An empty write succeeds without calling fwrite. It cannot clear an earlier failure, because
    // that check comes first.
    if (count == 0) return true;
    const std::size_t put = std::fwrite(from, 1, count, file_.get());
    total_ += put;
    if (put != count) failed_ = true;
    return !failed_;
}

bool ByteSink::Finish() {
    // A second Finish reports the result of the first without touching any file.
    if (file_ == nullptr) return !failed_;
    std::FILE* file = file_.get();
    const bool owned = file_.get_deleter().owned;
    bool finished = std::fflush(file) == 0 && std::ferror(file) == 0;
    // The handle is released before the manual fclose so that the deleter never runs again on a
    // closed FILE.
    file_.release();
    if (owned && std::fclose(file) != 0) finished = false;
    if (!finished) failed_ = true;
    return !failed_;
}

}  // namespace streamhost
