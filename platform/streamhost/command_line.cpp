// Parsing of the command line, and the help text.
#include "command_line.h"

#include <vector>

namespace streamhost {

// CommandNamed matches words against these same strings, so the accepted command words and the
// names printed in messages stay in agreement.
const char* CommandName(Command command) {
    switch (command) {
        case Command::Compress: return "compress";
        case Command::Decompress: return "decompress";
        case Command::Recompress: return "recompress";
    }
    // This is reached only for a value outside the three enumerators, such as an integer cast to
    // Command.
    return "?";
}

namespace {

std::optional<Command> CommandNamed(const std::string& word) {
    // The match is exact and case-sensitive, so "Compress" is rejected as an unknown command.
    for (Command command : {Command::Compress, Command::Decompress, Command::Recompress}) {
        if (word == CommandName(command)) return command;
    }
    return std::nullopt;
}

// The options are left at their defaults; only the kind and the message matter to the caller.
ParsedCommandLine UsageError(std::string error) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::UsageError;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    Options& options = parsed.options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    // Options may appear before, between or after the operands until "--". For example, "compress
    // -v a b" and "compress a b -v" parse the same.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" is an operand (standard input or output).
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            // After "--", even "-v" is kept as an operand, so a file with that name can be given
            // as "compress -- -v out".
            operands.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "-h" || word == "--help") {
            // Words are handled in order, so "-h --bogus" shows the help, while "--bogus -h" is a
            // usage error.
            parsed.kind = ParsedCommandLine::Kind::Help;
            return parsed;
        } else if (word == "-v" || word == "--verbose") {
            options.verbose = true;
        } else if (word == "--objects") {
            options.objects = true;
        } else if (word == "--plugins") {
            // "--plugins" as the last word has no directory to take.
            if (i + 1 >= argc) return UsageError("--plugins needs a directory");
            options.pluginDir = argv[++i];
        } else if (word.rfind("--plugins=", 0) == 0) {
            // sizeof counts the literal's terminating zero, hence the -1. "--plugins=" has 10
            // characters, so "--plugins=/x" yields "/x". A later --plugins replaces an earlier
            // one.
            options.pluginDir = word.substr(sizeof "--plugins=" - 1);
        } else {
            return UsageError("unknown option '" + word + "'");
        }
    }
    // The command word is checked before the operand count, so the message names an unknown word
    // instead of complaining about SRC and DST.
    if (operands.empty()) return UsageError("no command given");
    const std::optional<Command> command = CommandNamed(operands[0]);
    if (!command) return UsageError("unknown command '" + operands[0] + "'");
    // Exactly three operands are needed: the command, SRC and DST.
    if (operands.size() != 3) return UsageError(operands[0] + " needs SRC and DST");
    // Checked after the loop so that both "--plugins=" and "--plugins ''" are caught.
    if (options.pluginDir && options.pluginDir->empty()) return UsageError("--plugins needs a directory");
    options.command = *command;
    options.source = operands[1];
    options.destination = operands[2];
    parsed.kind = ParsedCommandLine::Kind::Run;
    return parsed;
}

// builtPlugins is spliced in as given, so it must carry its own line breaks.
std::string HelpText(const std::string& builtPlugins) {
    return
        "Usage: streamhost [options] COMMAND SRC DST\n"
        "\n"
        "Runs the TarnZStream plug-in end to end through the stand-in host.\n"
        "\n"
        "Commands:\n"
        "  compress SRC DST     compress SRC into the gzip file DST (a ZStreamWriter)\n"
        "  decompress SRC DST   decompress the gzip data of SRC into DST (a ZStreamReader);\n"
        "                       data without a gzip header is copied unchanged\n"
        "  recompress SRC DST   decompress SRC and compress it again into DST: a\n"
        "                       ZStreamReader bound to a ZStreamWriter over one shared\n"
        "                       Buffer, moved block by block with ProcessBoundBlock\n"
        "SRC or DST may be '-' for standard input or standard output.\n"
        "\n"
        "Options:\n"
        "  -v, --verbose    on success, print sizes, ratio (compressed size as a\n"
        "                   percentage of the uncompressed size) and CRC-32 of the\n"
        "                   uncompressed data on standard error\n"
        "  --objects        give the plug-in host reader and writer objects over the\n"
        "                   files (IBinaryStreamReader, IBinaryStreamWriter) instead of\n"
        "                   FolderItems; '-' always goes through such objects\n"
        "  --plugins DIR    load TarnVoskStreams and TarnZStream from DIR\n"
        "  -h, --help       show this help\n"
        "  --               end of options\n"
        "\n"
        "The plug-ins are loaded from the first of:\n"
        "  1. the directory given with --plugins;\n"
        "  2. the directory named by the environment variable TARN_PLUGIN_DIR;\n"
        "  3. the directory of this program, when both plug-ins are there;\n"
        "  4. the build tree this program was built in:\n" +
        builtPlugins +
        "\n"
        "Exit status: 0 on success, 1 when the run failed, 2 on a usage error.\n"
        "A failure prints one line on standard error with the operation, the file,\n"
        "the error value and its meaning; bytes already written stay in DST.\n"
        "Error values: 1 open failed or short write, -1 the source or sink failed,\n"
        "-2 stream error, -3 corrupt data or CRC mismatch, -4 out of memory,\n"
        "-5 truncated input.\n";
}

}  // namespace streamhost
