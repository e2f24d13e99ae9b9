// The FileReader and FileWriter host classes.
#include "stream_objects.h"

#include <string_view>

namespace streamhost {

// Each method lambda captures this and finds its calling object in sources_ or sinks_, so an
// object not made by NewReader or NewWriter finds nothing and gets the neutral answers below.
StreamObjectClasses::StreamObjectClasses(standin::Host& host) : host_(host), readBuffer_(host) {
    host_.DefineClass("FileReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [this](standin::Self self, int32_t count) {
                    ByteSource* source = SourceOf(self.object);
                    // A reader without a source, or a count of zero or less, gets a default
                    // StringRef and leaves the shared buffer alone.
                    if (source == nullptr || count <= 0) return standin::StringRef();
                    // The bytes go from the file straight into the String.
                    const standin::StringRef& bytes = readBuffer_.Fresh(count);
                    // Read may write up to count bytes at bytes.Data(), so the String from
                    // Fresh(count) needs room for that many.
                    const std::size_t got = source->Read(bytes.Data(), static_cast<std::size_t>(count));
                    // Zero bytes means the source ended or failed; EOF and LastError tell which.
                    if (got == 0) return standin::StringRef();
                    // Trims the String to the bytes actually read: for count 4096 and got 100, its
                    // length becomes 100. Since got is at most count, the cast fits in int32_t.
                    bytes.SetLength(static_cast<int32_t>(got));
                    return bytes;  // a reference of the plug-in's own; ours stays for the next read
                })
        .Method("EOF() as Boolean",
                [this](standin::Self self) {
                    const ByteSource* source = SourceOf(self.object);
                    // An object without a source reports its end, so a plug-in reading until EOF
                    // stops.
                    return source == nullptr || source->AtEnd();
                })
        .Method("LastError() as Integer",
                [this](standin::Self self) {
                    const ByteSource* source = SourceOf(self.object);
                    // An object without a source counts as failed.
                    return source == nullptr || source->Failed() ? kIoError : 0;
                });

    host_.DefineClass("FileWriter", "IBinaryStreamWriter")
        .Method("Write(data as String)",
                [this](standin::Self self, standin::StringRef data) {
                    ByteSink* sink = SinkOf(self.object);
                    // Without a sink the data is dropped, and LastError then answers kIoError.
                    if (sink == nullptr) return;
                    const std::string_view bytes = data.View();
                    // Nothing is returned, so a short write shows only through LastError.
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
    // Keyed by the handle, which is what self.object carries back into the methods above.
    sources_[reader.Handle()] = &source;
    return reader;
}

standin::ObjectRef StreamObjectClasses::NewWriter(ByteSink& sink) {
    standin::ObjectRef writer = host_.New("FileWriter");
    // Keyed like NewReader's entry, so a FileWriter's methods find this sink through self.object.
    sinks_[writer.Handle()] = &sink;
    return writer;
}

ByteSource* StreamObjectClasses::SourceOf(HostObject object) const {
    // find rather than operator[], so looking up an unknown object adds no entry and answers null.
    const auto found = sources_.find(object);
    return found != sources_.end() ? found->second : nullptr;
}

ByteSink* StreamObjectClasses::SinkOf(HostObject object) const {
    const auto found = sinks_.find(object);
    return found != sinks_.end() ? found->second : nullptr;
}

}  // namespace streamhost
