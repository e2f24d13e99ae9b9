// Host reader and writer objects over the program's byte sources and sinks:
// the objects that the plug-ins read compressed data from and write it to
// with --objects, and always for standard input and output (a FolderItem
// cannot name those).
#pragma once

#include <map>

#include "byte_streams.h"
#include "refillable_string.h"
#include "standin/host.h"

namespace streamhost {

// Defines two host classes, once per Host:
//   "FileReader", implementing IBinaryStreamReader: Read(count) gives up to
//     count bytes of its source (read into a String that is filled again
//     once the plug-in has let it go), EOF() tells whether the source has ended,
//     LastError() is kIoError once a read failed, else 0;
//   "FileWriter", implementing IBinaryStreamWriter: Write(data) appends the
//     String's bytes to its sink, LastError() is kIoError once a write
//     failed (so that the plug-in sees a short write), else 0.
// Must outlive every object it makes; each object serves the source or sink
// it was made with, which must outlive the object.
class StreamObjectClasses {
public:
    static constexpr int32_t kIoError = 1;  // what LastError() reports after a failed read or write

    explicit StreamObjectClasses(standin::Host& host);
    StreamObjectClasses(const StreamObjectClasses&) = delete;
    StreamObjectClasses& operator=(const StreamObjectClasses&) = delete;

    standin::ObjectRef NewReader(ByteSource& source);
    standin::ObjectRef NewWriter(ByteSink& sink);

private:
    ByteSource* SourceOf(HostObject object) const;
    ByteSink* SinkOf(HostObject object) const;

    standin::Host& host_;
    std::map<HostObject, ByteSource*> sources_;  // each FileReader object's source
    std::map<HostObject, ByteSink*> sinks_;      // each FileWriter object's sink
    RefillableString readBuffer_;                // the Strings that Read fills
};

}  // namespace streamhost
