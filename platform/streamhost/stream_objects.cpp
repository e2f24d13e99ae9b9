// The FileReader and FileWriter host classes.
#include "stream_objects.h"

#include <string>

namespace streamhost {

StreamObjectClasses::StreamObjectClasses(standin::Host& host) : host_(host) {
    host_.DefineClass("FileReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [this](standin::Self self, int32_t count) {
                    std::string bytes;
                    ByteSource* source = SourceOf(self.object);
                    if (source == nullptr || count <= 0) return bytes;
                    bytes.resize(static_cast<std::size_t>(count));
                    bytes.resize(source->Read(bytes.data(), bytes.size()));
                    return bytes;
                })
        .Method("EOF() as Boolean",
                [this](standin::Self self) {
                    const ByteSource* source = SourceOf(self.object);
                    return source == nullptr || source->AtEnd();
                })
        .Method("LastError() as Integer",
                [this](standin::Self self) {
                    const ByteSource* source = SourceOf(self.object);
                    return source == nullptr || source->Failed() ? kIoError : 0;
                });

    host_.DefineClass("FileWriter", "IBinaryStreamWriter")
        .Method("Write(data as String)",
                [this](standin::Self self, standin::StringRef data) {
                    ByteSink* sink = SinkOf(self.object);
                    if (sink == nullptr) return;
                    const std::string bytes = data.Str();
                    sink->Write(bytes.data(), bytes.size());
                })
        .Method("LastError() as Integer",
                [this](standin::Self self) {
                    const ByteSink* sink = SinkOf(self.object);
                    return sink == nullptr || sink->Failed() ? kIoError : 0;
                });
}

standin::ObjectRef StreamObjectClasses::NewReader(ByteSource& source) {
    standin::ObjectRef reader = host_.New("FileReader");
    sources_[reader.Handle()] = &source;
    return reader;
}

standin::ObjectRef StreamObjectClasses::NewWriter(ByteSink& sink) {
    standin::ObjectRef writer = host_.New("FileWriter");
    sinks_[writer.Handle()] = &sink;
    return writer;
}

ByteSource* StreamObjectClasses::SourceOf(HostObject object) const {
    const auto found = sources_.find(object);
    return found != sources_.end() ? found->second : nullptr;
}

ByteSink* StreamObjectClasses::SinkOf(HostObject object) const {
    const auto found = sinks_.find(object);
    return found != sinks_.end() ? found->second : nullptr;
}

}  // namespace streamhost
