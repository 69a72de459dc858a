// Running the program from the tests.
#pragma once

#include <string>

#include "testing/testing.hpp"

namespace ostrivel::cli_testing {

struct CliRun {
    int status;
    std::string out, err;
};

// Runs ostrivel-cli with the arguments (shell words) and collects both output streams.
inline CliRun cli(const std::string& arguments) {
    testing::TempDir dir;
    auto r = testing::run_command(std::string(OSTRIVEL_CLI) + " " + arguments + " 2>" + dir.file("err"));
    return {r.status, r.out, testing::read_file(dir.file("err"))};
}

}  // namespace ostrivel::cli_testing
