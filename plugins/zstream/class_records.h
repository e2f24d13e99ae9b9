// The class records of TarnZStream, which the host keeps and writes into.
#pragma once

#include "plugin_abi.h"

namespace zstream {

extern ClassDefinition zstreamClass;
extern ClassDefinition zstreamReaderClass;
extern ClassDefinition zstreamWriterClass;

}  // namespace zstream
