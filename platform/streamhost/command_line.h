// The program's command line: streamhost [options] COMMAND SRC DST.
#pragma once

#include <optional>
#include <string>

namespace streamhost {

enum class Command { Compress, Decompress, Recompress };

const char* CommandName(Command command);

struct Options {
    Command command = Command::Compress;
    std::string source;                     // a path, or "-" for standard input
    std::string destination;                // a path, or "-" for standard output
    bool verbose = false;                   // -v: print the figures on success
    bool objects = false;                   // --objects: host reader and writer objects instead of FolderItems
    std::optional<std::string> pluginDir;   // --plugins DIR
};

struct ParsedCommandLine {
    enum class Kind { Run, Help, UsageError } kind = Kind::UsageError;
    Options options;    // valid for Run
    std::string error;  // what is wrong, for UsageError
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The --help text; `builtPlugins` lists the build tree's plug-in files.
std::string HelpText(const std::string& builtPlugins);

}  // namespace streamhost
