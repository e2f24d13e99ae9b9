// Where the program finds the two plug-in libraries it loads.
#pragma once

#include <optional>
#include <string>

namespace streamhost {

struct PluginFiles {
    std::string streams;  // TarnVoskStreams
    std::string zstream;  // TarnZStream
};

// The files in the first place that applies: the --plugins directory, the
// TARN_PLUGIN_DIR directory, the program's own directory (from argv[0]) when
// both files are there, the build tree. A directory named by the option or
// the variable must hold both files; otherwise `problem` says what is missing
// and the result is empty.
std::optional<PluginFiles> LocatePlugins(const std::optional<std::string>& pluginDir, const std::string& argv0,
                                         std::string& problem);

// The build tree's plug-in files, one per line, for the help text.
std::string BuiltPluginList();

}  // namespace streamhost
