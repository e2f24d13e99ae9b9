/*
 * Defines the test classes that the fuzzer creates through the host, with their routines reading
 * their state from TheWorld() by the object's handle. Read and LastError of the readers and
 * writer, and WriteBlock of the block writer, call HostCodeRuns before doing any work, so a
 * planned action may run and act back on the caller first. The reader and writer hand data through
 * the layer's helper strings, and a host String is copied out or built in.
 */
#include "host_objects/scripted_objects.h"

namespace host_objects {

using standin::Host;
using standin::Self;
using standin::StringRef;

World& TheWorld() {
    // A function-local static, so the same World serves every run in the process.
    static World world;
    return world;
}

void DefineTestClasses(Host& host) {
    auto read = [](Self self, int32_t count) -> StringRef {
        // The state is copied as a shared_ptr, so it lives through this call even if an action run
        // by HostCodeRuns erases the map entry. map::at throws if no state is registered for the
        // object.
        const std::shared_ptr<SourceState> state = TheWorld().sources.at(self.object);
        HostCodeRuns(state->actor, HostRoutine::Read);
        // The read is done only after HostCodeRuns has had the chance to act.
        HostString piece = fuzz::ReaderRead(state->reader.Handle(), count);
        // The fake String of the layer's helpers becomes a host String.
        StringRef result = piece != nullptr
                               ? Host::Current()->NewString(std::string(reinterpret_cast<const char*>(piece->text + 1),
                                                                        static_cast<std::size_t>(piece->length)))
                               : StringRef();
        // The helper string is released once its text has been copied into the host String.
        if (piece != nullptr) fuzz::ReleaseString(piece);
        return result;
    };
    auto readerError = [](Self self) {
        const std::shared_ptr<SourceState> state = TheWorld().sources.at(self.object);
        HostCodeRuns(state->actor, HostRoutine::ReaderLastError);
        return state->reader.error;
    };
    auto atEnd = [](Self self) {
        const fuzz::ScriptedReader& reader = TheWorld().sources.at(self.object)->reader;
        // EOF does not report to HostCodeRuns, so it counts as no routine call and takes no
        // action.
        return reader.position >= reader.source.size();
    };
    host.DefineClass("FuzzBinaryReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String", read)
        .Method("EOF() as Boolean", atEnd)
        .Method("LastError() as Integer", readerError);
    host.DefineClass("FuzzStreamReader", "IStreamReader")
        .Method("Read(Count as Integer) as String", read)
        .Method("LastError() as Integer", readerError);
    host.DefineClass("FuzzWriter", "IStreamWriter,IBinaryStreamWriter")
        .Method("Write(data as String)",
                [](Self self, std::string data) {
                    const std::shared_ptr<SinkState> state = TheWorld().sinks.at(self.object);
                    HostCodeRuns(state->actor, HostRoutine::Write);
                    // The host String is copied into a layer string for the recording writer, and
                    // released after it is written.
                    HostString piece = fuzz::MakeString(reinterpret_cast<const uint8_t*>(data.data()),
                                                        static_cast<int32_t>(data.size()));
                    if (piece != nullptr) {
                        fuzz::WriterWrite(state->writer.Handle(), piece);
                        fuzz::ReleaseString(piece);
                    }
                })
        .Method("LastError() as Integer", [](Self self) {
            const std::shared_ptr<SinkState> state = TheWorld().sinks.at(self.object);
            HostCodeRuns(state->actor, HostRoutine::WriterLastError);
            return state->writer.error;
        });
    host.DefineClass("FuzzBlockWriter", "IBlockWriter")
        .Method("WriteBlock(count as Integer)",
                [](Self self, int32_t) {
                    const std::shared_ptr<BlockWriterState> state = TheWorld().blockWriters.at(self.object);
                    // The count is ignored; the block writer only counts the call and may take an
                    // action.
                    HostCodeRuns(state->actor, HostRoutine::WriteBlock);
                })
        .Method("LastError() as Integer", [] { return 0; });
}

}  // namespace host_objects
