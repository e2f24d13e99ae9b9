// Registers the seven stream interfaces: named sets of method declarations,
// with no routines of their own, that host objects and TarnZStream's classes
// implement and look each other up through.
#include "stream_interfaces.h"

#include <iterator>

#include "host_callbacks.h"
#include "registration.h"

namespace stream_interfaces {
namespace {

// Each row carries no routine and no setter, only the declaration text and kMethodFlags, since an
// interface only states what an implementer must provide.
#define DECLARATION(text) {nullptr, nullptr, text, kMethodFlags}

// IStreamWriter and IBinaryStreamWriter share this table.
MethodDefinition writerMethods[] = {
    DECLARATION("Write(data as String)"),
    DECLARATION("LastError() as Integer"),
};

// Differs from binaryStreamReaderMethods by the parameter name Count and by having no EOF row.
MethodDefinition streamReaderMethods[] = {
    DECLARATION("Read(Count as Integer) as String"),
    DECLARATION("LastError() as Integer"),
};

MethodDefinition binaryStreamReaderMethods[] = {
    DECLARATION("Read(count as Integer) as String"),
    DECLARATION("EOF() as Boolean"),
    DECLARATION("LastError() as Integer"),
};

MethodDefinition blockReaderMethods[] = {
    DECLARATION("ReadBlock() as Integer"),
    DECLARATION("EOF() as Boolean"),
    DECLARATION("LastError() as Integer"),
};

MethodDefinition blockWriterMethods[] = {
    DECLARATION("WriteBlock(count as Integer)"),
    DECLARATION("LastError() as Integer"),
};

MethodDefinition progressHandlerMethods[] = {
    DECLARATION("OnProgress(value as Integer,total as Integer)"),
};

#undef DECLARATION

// Gives a table's length at compile time, so adding a row changes its record's method count with
// no other edit.
template <std::size_t N>
constexpr int32_t CountOf(const MethodDefinition (&)[N]) {
    return static_cast<int32_t>(N);
}

}  // namespace

#define INTERFACE(name, table) {kRecordVersion, name, table, CountOf(table)}

// The host receives these records in this order and keeps their addresses.
InterfaceDefinition interfaceDefinitions[kInterfaceCount] = {
    //        name                   methods
    INTERFACE("IStreamWriter",       writerMethods),
    INTERFACE("IStreamReader",       streamReaderMethods),
    INTERFACE("IBinaryStreamReader", binaryStreamReaderMethods),
    INTERFACE("IBinaryStreamWriter", writerMethods),
    INTERFACE("IBlockReader",        blockReaderMethods),
    INTERFACE("IBlockWriter",        blockWriterMethods),
    INTERFACE("IProgressHandler",    progressHandlerMethods),
};

#undef INTERFACE

void RegisterInterfaces() {
    // On an older host nothing is registered and no method table is converted.
    if (host::HostVersion() < kMinimumHostVersion) return;
    for (InterfaceDefinition& definition : interfaceDefinitions) {
        // On an old host each record's methods pointer is replaced by its own converted copy, so
        // the shared writerMethods is copied twice, taking two pool rows each time.
        host::RegisterInterfaceWithHost(definition);
    }
}

}  // namespace stream_interfaces
