// The routines that the class records of TarnZStream name. The host calls each
// with the object first, then the declared arguments.
#pragma once

#include <cstdint>

#include "plugin_abi.h"
#include "zstream_data.h"

namespace zstream {

// The record of every object of the three classes. All three share one data
// offset (none has a superclass), so any record that the host accepted serves
// them all.
ZStreamData& DataOf(HostObject object);

// Object life and Buffer.
void ZStreamInitialize(HostObject object);
void ZStreamDestroy(HostObject object);
void Close(HostObject object);
HostObject BufferGetter(HostObject object, int32_t parameter);
void BufferSetter(HostObject object, int32_t parameter, HostObject block);

// The eleven constructors.
void ZStreamConstructFile(HostObject object, HostObject file, HostBoolean write);
void ZStreamConstructObjects(HostObject object, HostBoolean write, HostObject writer, HostObject reader);
void ReaderConstructFile(HostObject object, HostObject source);
void ReaderConstructReader(HostObject object, HostObject reader);
void ReaderConstructFileBuffer(HostObject object, HostObject source, HostObject buffer);
void ReaderConstructReaderBuffer(HostObject object, HostObject reader, HostObject buffer);
void WriterConstructFile(HostObject object, HostObject destination);
void WriterConstructWriter(HostObject object, HostObject writer);
void WriterConstructFileBuffer(HostObject object, HostObject destination, HostObject buffer);
void WriterConstructWriterBuffer(HostObject object, HostObject writer, HostObject buffer);
void WriterConstructBinaryStream(HostObject object, HostObject writer, HostBoolean includeHeader);

// Methods.
void Write(HostObject object, HostString data);
void WriteBlock(HostObject object, int32_t count);
HostString Read(HostObject object, int32_t count);
int32_t ReadBlock(HostObject object);
void Bind(HostObject object, HostObject writer);
void ProcessBoundBlock(HostObject object);
void Seek(HostObject object, int32_t offset, HostBoolean relative);
void NoOpWriteBlock(HostObject writer, int32_t count);

// Accessors.
int32_t LastError(HostObject object);
HostBoolean EndOfFile(HostObject object);
int32_t ErrorValueGetter(HostObject object, int32_t parameter);
int32_t PositionGetter(HostObject object, int32_t parameter);
int32_t CompressedBytesReadGetter(HostObject object, int32_t parameter);
int32_t CompressedBytesProcessedGetter(HostObject object, int32_t parameter);
int32_t CrcGetter(HostObject object, int32_t parameter);
int32_t CompressedSizeGetter(HostObject object, int32_t parameter);
int32_t UncompressedSizeGetter(HostObject object, int32_t parameter);

// Registers the three classes on a host of version 5.5 or later.
void RegisterClasses();

}  // namespace zstream
