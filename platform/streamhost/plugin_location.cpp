// Finding the plug-in files.
#include "plugin_location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace streamhost {
namespace {

namespace fs = std::filesystem;

// File names and build-tree paths of the plug-ins, from the build.
constexpr const char* kStreamsFileName = TARN_VOSK_STREAMS_FILE;
constexpr const char* kZStreamFileName = TARN_ZSTREAM_FILE;
constexpr const char* kBuiltStreams = TARN_VOSK_STREAMS_BUILT;
constexpr const char* kBuiltZStream = TARN_ZSTREAM_BUILT;

bool IsFile(const std::string& path) {
    std::error_code error;
    // With the error_code overload, a missing or unreadable path counts as "not a regular file"
    // instead of throwing; a directory also gives false.
    return fs::is_regular_file(fs::path(path), error);
}

PluginFiles FilesIn(const std::string& directory) {
    const fs::path dir(directory);
    return {(dir / kStreamsFileName).string(), (dir / kZStreamFileName).string()};
}

bool BothExist(const PluginFiles& files) {
    return IsFile(files.streams) && IsFile(files.zstream);
}

// The named directory must hold both plug-ins.
std::optional<PluginFiles> FromNamedDirectory(const std::string& directory, const char* namedBy,
                                              std::string& problem) {
    const PluginFiles files = FilesIn(directory);
    // Checked in a fixed order, streams first, so the problem names the first missing file.
    for (const std::string* file : {&files.streams, &files.zstream}) {
        if (!IsFile(*file)) {
            problem = "no plug-in " + *file + " (directory from " + namedBy + ")";
            return std::nullopt;
        }
    }
    return files;
}

}  // namespace

std::optional<PluginFiles> LocatePlugins(const std::optional<std::string>& pluginDir, const std::string& argv0,
                                         std::string& problem) {
    // An explicit directory ends the search: if it lacks a file, the result is a failure with no
    // fallback.
    if (pluginDir) return FromNamedDirectory(*pluginDir, "--plugins", problem);

    const char* fromEnvironment = std::getenv("TARN_PLUGIN_DIR");
    // An empty variable counts as unset and lets the search go on.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return FromNamedDirectory(fromEnvironment, "TARN_PLUGIN_DIR", problem);
    }

    // argv[0] names the program's directory only when it holds a path.
    const fs::path program(argv0);
    // A bare name such as "streamhost" has no parent path, so this step is skipped; "./streamhost"
    // has the parent ".".
    if (program.has_parent_path()) {
        const PluginFiles besideProgram = FilesIn(program.parent_path().string());
        // Unlike a named directory, a partial set here is ignored and the search moves on to the
        // build tree.
        if (BothExist(besideProgram)) return besideProgram;
    }

    const PluginFiles built{kBuiltStreams, kBuiltZStream};
    if (BothExist(built)) return built;
    // problem is written only on this failing path; on success it is left as the caller passed it.
    problem = "the plug-ins are neither beside the program nor in the build tree (" + built.streams + ", " +
              built.zstream + "); use --plugins DIR or TARN_PLUGIN_DIR";
    return std::nullopt;
}

std::string BuiltPluginList() {
    // Each path is indented by seven spaces, so that it sits under item 4 of the help text.
    return std::string("       ") + kBuiltStreams + "\n       " + kBuiltZStream + "\n";
}

}  // namespace streamhost
