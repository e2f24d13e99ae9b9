/*
 * Starts other programs as child processes with fork and execvp, waits for each, and reports its
 * exit status and wall time in a ProcessRun. RunProgramForMemory puts /usr/bin/time in front of
 * the command and reads the peak resident size from the report file that /usr/bin/time writes.
 * MemoryFloorKiB measures /bin/true the same way. Where fork is not available, every entry point
 * returns an empty ProcessRun or -1 and no program starts.
 */
#include "external_runs.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#define TARN_BENCH_CAN_SPAWN 1
#endif

namespace bench {

#if defined(TARN_BENCH_CAN_SPAWN)

namespace {

// In the child: puts the file on the descriptor, or ends the child.
void Redirect(const std::string& path, int flags, int descriptor) {
    const int opened = open(path.c_str(), flags, 0644);
    // Exit status 126 marks a failed redirect, keeping it apart from 127, which marks a program
    // that could not be started.
    if (opened < 0 || dup2(opened, descriptor) < 0) _exit(126);
    close(opened);
}

}  // namespace

ProcessRun RunProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& output) {
    ProcessRun run;
    if (argv.empty()) return run;
    std::vector<char*> arguments;
    // execvp wants non-const char pointers and a null-terminated array. The strings stay alive in
    // argv for as long as the array is used.
    for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        if (!input.empty()) Redirect(input, O_RDONLY, STDIN_FILENO);
        Redirect(output.empty() ? "/dev/null" : output, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        execvp(arguments[0], arguments.data());
        // The child uses _exit rather than exit, so it neither flushes stdio buffers copied from
        // the parent nor runs the parent's atexit handlers.
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit status, so it reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ProcessRun RunProgramForMemory(const std::vector<std::string>& argv, const std::string& scratch,
                               const std::string& input, const std::string& output) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", scratch};
    timed.insert(timed.end(), argv.begin(), argv.end());
    // Any old report is removed first, so a stale figure is not read when /usr/bin/time does not
    // run.
    std::remove(scratch.c_str());
    ProcessRun run = RunProgram(timed, input, output);
    run.peakKiB = -1;
    std::ifstream report(scratch);
    std::string line;
    // The last line holds the figure; a line before it reports a failing status.
    while (std::getline(report, line)) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) run.peakKiB = std::stoll(line);
    }
    return run;
}

int64_t MemoryFloorKiB(const std::string& scratch) {
    return RunProgramForMemory({"/bin/true"}, scratch).peakKiB;
}

#else

ProcessRun RunProgram(const std::vector<std::string>&, const std::string&, const std::string&) {
    return ProcessRun{};
}

ProcessRun RunProgramForMemory(const std::vector<std::string>&, const std::string&, const std::string&,
                               const std::string&) {
    return ProcessRun{};
}

int64_t MemoryFloorKiB(const std::string&) { return -1; }

#endif

bool ProgramWorks(const std::vector<std::string>& argv) {
    return RunProgram(argv).exitCode == 0;
}

}  // namespace bench
