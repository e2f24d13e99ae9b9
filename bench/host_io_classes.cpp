/*
 * Backs the host classes BenchFileReader and BenchFileWriter with C files. The constructor
 * registers their methods as lambdas. NewReader and NewWriter open a file and store it in files_
 * under the new object's handle, and each method finds that entry through FileOf. Reads build a
 * host String through the host's REALBuildString routine and fill it straight from the file, while
 * writes copy a String's bytes out. A failed read or write only sets a flag, which LastError
 * reports and CloseFile turns into an exception.
 */
#include "host_io_classes.h"

#include <stdexcept>

namespace bench {
namespace {

using BuildStringFn = HostString(const void* bytes, int32_t count);
using UnlockStringFn = void(HostString string);

// The host's own String routines, as the resolver hands them to plug-ins.
BuildStringFn* HostBuildString() {
    // The routine is looked up once, on first use, through the same resolver the plug-ins get.
    static BuildStringFn* routine = reinterpret_cast<BuildStringFn*>(standin::Host::Resolver()("REALBuildString"));
    return routine;
}

UnlockStringFn* HostUnlockString() {
    static UnlockStringFn* routine = reinterpret_cast<UnlockStringFn*>(standin::Host::Resolver()("REALUnlockString"));
    return routine;
}

}  // namespace

HostFileClasses::HostFileClasses(standin::Host& host) : host_(host) {
    // The lambdas capture this, so these classes must outlive every call the host makes into them.
    host_.DefineClass("BenchFileReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [this](standin::Self self, int32_t count) { return ReadString(self.object, count); })
        .Method("EOF() as Boolean",
                [this](standin::Self self) {
                    OpenFile* open = FileOf(self.object);
                    // An object with no open file reads as ended.
                    return open == nullptr || std::feof(open->file) != 0;
                })
        .Method("LastError() as Integer", [this](standin::Self self) {
            OpenFile* open = FileOf(self.object);
            return open != nullptr && open->failed ? int32_t{1} : int32_t{0};
        });
    host_.DefineClass("BenchFileWriter", "IBinaryStreamWriter")
        .Method("Write(data as String)",
                [this](standin::Self self, HostString data) { WriteString(self.object, data); })
        .Method("LastError() as Integer", [this](standin::Self self) {
            OpenFile* open = FileOf(self.object);
            return open != nullptr && open->failed ? int32_t{1} : int32_t{0};
        });
}

HostFileClasses::~HostFileClasses() {
    for (auto& entry : files_) {
        if (entry.second.file != nullptr) std::fclose(entry.second.file);
    }
}

standin::ObjectRef HostFileClasses::NewReader(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    standin::ObjectRef reader = host_.New("BenchFileReader");
    files_[reader.Handle()] = OpenFile{file, false};
    return reader;
}

standin::ObjectRef HostFileClasses::NewWriter(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot create " + path);
    standin::ObjectRef writer = host_.New("BenchFileWriter");
    files_[writer.Handle()] = OpenFile{file, false};
    return writer;
}

void HostFileClasses::CloseFile(const standin::ObjectRef& object) {
    auto found = files_.find(object.Handle());
    if (found == files_.end()) return;
    const bool closed = found->second.file == nullptr || std::fclose(found->second.file) == 0;
    const bool failed = found->second.failed;
    // The entry is erased before any throw, so the object is forgotten whether or not closing
    // worked.
    files_.erase(found);
    if (!closed || failed) throw std::runtime_error("a host file object failed");
}

HostFileClasses::OpenFile* HostFileClasses::FileOf(HostObject object) {
    auto found = files_.find(object);
    return found != files_.end() && found->second.file != nullptr ? &found->second : nullptr;
}

HostString HostFileClasses::ReadString(HostObject object, int32_t count) {
    OpenFile* open = FileOf(object);
    if (open == nullptr || count <= 0) return nullptr;
    HostString result = HostBuildString()(nullptr, count);
    if (result == nullptr) {
        open->failed = true;
        return nullptr;
    }
    ++stringsBuilt_;
    // The String's bytes start at text + 1, and a single fread fills up to `count` of them.
    const std::size_t got = std::fread(result->text + 1, 1, static_cast<std::size_t>(count), open->file);
    // A read of zero bytes means end of file or an error. Either way the String is given back
    // through REALUnlockString, and only an error sets the failed flag.
    if (got == 0) {
        if (std::ferror(open->file) != 0) open->failed = true;
        HostUnlockString()(result);
        return nullptr;
    }
    // A short read trims the length; for example, Read(65536) with 1000 bytes left gives a String
    // of length 1000.
    result->length = static_cast<int32_t>(got);
    return result;
}

void HostFileClasses::WriteString(HostObject object, HostString data) {
    // The counter rises before any check, so ignored calls are counted too.
    ++writesReceived_;
    OpenFile* open = FileOf(object);
    if (open == nullptr || data == nullptr || data->length <= 0) return;
    const std::size_t size = static_cast<std::size_t>(data->length);
    if (std::fwrite(data->text + 1, 1, size, open->file) != size) open->failed = true;
}

}  // namespace bench
