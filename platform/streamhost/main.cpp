// streamhost: the sample host program. It loads TarnVoskStreams and
// TarnZStream into the stand-in host and compresses, decompresses or
// recompresses one file through the plug-ins' classes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "byte_streams.h"
#include "command_line.h"
#include "outcome.h"
#include "plugin_location.h"
#include "standin/host.h"
#include "stream_commands.h"
#include "stream_objects.h"

namespace {

using namespace streamhost;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Writing DST over SRC would destroy the input before it is read.
bool SameFile(const Options& options) {
    if (options.source == kStdioOperand || options.destination == kStdioOperand) return false;
    std::error_code error;
    return std::filesystem::equivalent(options.source, options.destination, error) && !error;
}

// A missing class means that a plug-in was refused or registered nothing.
bool ClassesPresent(const standin::Host& host) {
    for (const char* name : {"IBinaryStreamReader", "IBinaryStreamWriter", "IBlockWriter", "ZStreamReader",
                             "ZStreamWriter"}) {
        if (host.FindClass(name) == nullptr) {
            PrintLine(std::string("streamhost: the plug-ins did not register ") + name);
            return false;
        }
    }
    return true;
}

// Loads the plug-ins and runs the command; the Host's own checks (leaks,
// misuse of its callbacks) count as a failure of the run.
int RunWithHost(const Options& options, const PluginFiles& plugins) {
    bool hostIssues = false;
    standin::Host::SetIssueHandler([&hostIssues](const std::vector<std::string>& issues) {
        for (const std::string& issue : issues) PrintLine("streamhost: host check: " + issue);
        hostIssues = true;
    });
    int status = kExitSuccess;
    {
        // The program reads no String beyond its length, so the host leaves
        // the text of the Strings that Read fills as the memory comes.
        standin::Host host(standin::Settings().WithoutZeroFill());
        host.Load(plugins.streams);
        host.Load(plugins.zstream);
        if (!ClassesPresent(host)) return kExitFailure;
        StreamObjectClasses objects(host);
        const Outcome outcome = RunCommand(options, host, objects);
        const std::string operation = CommandName(options.command);
        if (outcome.failure) {
            PrintLine(FailureLine(operation, *outcome.failure));
            status = kExitFailure;
        } else if (options.verbose) {
            PrintLine(FiguresLine(operation, outcome.figures));
        }
    }
    return hostIssues ? kExitFailure : status;
}

int Main(int argc, const char* const* argv) {
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    switch (parsed.kind) {
        case ParsedCommandLine::Kind::Help:
            std::fputs(HelpText(BuiltPluginList()).c_str(), stdout);
            return kExitSuccess;
        case ParsedCommandLine::Kind::UsageError:
            PrintLine("streamhost: " + parsed.error);
            PrintLine("Usage: streamhost [options] compress|decompress|recompress SRC DST (see --help)");
            return kExitUsage;
        case ParsedCommandLine::Kind::Run:
            break;
    }
    const Options& options = parsed.options;
    if (SameFile(options)) {
        PrintLine("streamhost: SRC and DST are the same file");
        return kExitUsage;
    }

    std::string problem;
    const std::optional<PluginFiles> plugins = LocatePlugins(options.pluginDir, argc > 0 ? argv[0] : "", problem);
    if (!plugins) {
        PrintLine("streamhost: " + problem);
        return kExitFailure;
    }
    MakeStdioBinary();
    return RunWithHost(options, *plugins);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        PrintLine(std::string("streamhost: ") + error.what());
    } catch (...) {
        PrintLine("streamhost: unexpected failure");
    }
    return kExitFailure;
}
