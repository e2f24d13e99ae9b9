// Host reader and writer classes over files, defined with the stand-in host's
// DefineClass as a host program would write them: the reader implements
// IBinaryStreamReader and answers each Read with a new String filled by one
// fread, the writer implements IBinaryStreamWriter and fwrites each String it
// is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "standin/host.h"

namespace bench {

class HostFileClasses {
public:
    // Defines the classes "BenchFileReader" and "BenchFileWriter" in the host.
    explicit HostFileClasses(standin::Host& host);
    ~HostFileClasses();
    HostFileClasses(const HostFileClasses&) = delete;
    HostFileClasses& operator=(const HostFileClasses&) = delete;

    // A reader over the file, or a writer into a new file; throws
    // std::runtime_error when the file cannot be opened. The file is closed
    // by CloseFile or when these classes go.
    standin::ObjectRef NewReader(const std::string& path);
    standin::ObjectRef NewWriter(const std::string& path);
    void CloseFile(const standin::ObjectRef& object);

    uint64_t StringsBuilt() const { return stringsBuilt_; }      // by the reader's Read, since the start
    uint64_t WritesReceived() const { return writesReceived_; }  // Write calls on the writer, since the start

private:
    struct OpenFile {
        std::FILE* file;  // open until CloseFile
        bool failed;      // a read or write went wrong
    };
    OpenFile* FileOf(HostObject object);
    HostString ReadString(HostObject object, int32_t count);
    void WriteString(HostObject object, HostString data);

    standin::Host& host_;
    std::map<HostObject, OpenFile> files_;  // by the object that uses the file
    uint64_t stringsBuilt_ = 0;
    uint64_t writesReceived_ = 0;
};

}  // namespace bench
