// Running peer programs from a benchmark, and the peak memory of a run.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrivel::bench {

// Runs a program to its end with its standard output discarded; false when it fails.
inline bool run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program's peak resident memory in MB, or -1: run under /usr/bin/time, whose own small
// process is what the program starts from, so the figure is the program's alone.
inline double peak_of(std::vector<std::string> arguments) {
    const std::string report =
        (std::filesystem::temp_directory_path() / ("ostrivel-bench-peak-" + std::to_string(getpid()) + ".txt")).string();
    arguments.insert(arguments.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    if (!run(arguments)) return -1;
    std::ifstream in(report);
    double kilobytes = -1;
    in >> kilobytes;
    std::filesystem::remove(report);
    return kilobytes < 0 ? -1 : kilobytes / 1024;
}

// This program, to run a case again in a process of its own.
inline std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace ostrivel::bench
