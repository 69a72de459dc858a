// Whole-process text extraction beside its peers, in one run: ostrivel-cli extract-text,
// `mutool draw -F txt` and `pdftotext` over one document, each started afresh, rounds
// interleaved so that a busy machine slows all of them alike. Reports the median wall time,
// the median processor time (user + system) and the largest peak resident memory of each, and
// our figures as ratios of the peers'. extract-tables is measured too, without a peer.
//
//   bench_extract_commands OSTRIVEL_CLI FILE.pdf [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wall = 0, cpu = 0;
    long max_rss_kb = 0;
    int status = -1;
};

// Runs the command with standard output and standard error on /dev/null.
Sample run(const std::vector<std::string>& command) {
    Sample sample;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    sample.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sample.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    sample.max_rss_kb = usage.ru_maxrss;
    sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return sample;
}

struct Tool {
    const char* name;
    std::vector<std::string> command;
    std::vector<Sample> samples;

    double median(double Sample::*field) const {
        std::vector<double> values;
        for (const Sample& s : samples) values.push_back(s.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    long peak() const {
        long most = 0;
        for (const Sample& s : samples) most = std::max(most, s.max_rss_kb);
        return most;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OSTRIVEL_CLI FILE.pdf [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string cli = argv[1], file = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<Tool> tools = {
        {"ostrivel-cli extract-text", {cli, "extract-text", file}, {}},
        {"mutool draw -F txt", {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file}, {}},
        {"pdftotext", {"pdftotext", "-q", "-enc", "UTF-8", file, "/dev/null"}, {}},
        {"ostrivel-cli extract-tables", {cli, "extract-tables", file}, {}},
    };
    for (int round = 0; round < rounds; ++round)
        for (Tool& tool : tools) tool.samples.push_back(run(tool.command));

    std::printf("%s, %d rounds\n", file.c_str(), rounds);
    std::printf("%-30s %10s %10s %14s\n", "", "wall s", "cpu s", "peak RSS KiB");
    for (const Tool& tool : tools) {
        bool failed = std::any_of(tool.samples.begin(), tool.samples.end(), [](const Sample& s) { return s.status; });
        std::printf("%-30s %10.3f %10.3f %14ld%s\n", tool.name, tool.median(&Sample::wall), tool.median(&Sample::cpu),
                    tool.peak(), failed ? "  (failed)" : "");
    }
    const Tool &ours = tools[0], &mutool = tools[1], &pdftotext = tools[2];
    std::printf("time vs mutool: wall %.2f, cpu %.2f (goal: at most 0.5)\n",
                ours.median(&Sample::wall) / mutool.median(&Sample::wall),
                ours.median(&Sample::cpu) / mutool.median(&Sample::cpu));
    std::printf("peak memory vs pdftotext: %.2f (goal: below 1)\n", double(ours.peak()) / double(pdftotext.peak()));
    return 0;
}
