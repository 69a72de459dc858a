// Running the built program from the command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/testing.hpp"

namespace ostrivel::testing {

struct CliRun {
    int status;
    std::string out, err;
};

// Runs ostrivel-cli with the arguments (shell words); its status, standard output and error.
inline CliRun cli(const std::string& arguments) {
    TempDir dir;
    auto r = run_command(std::string(OSTRIVEL_CLI) + " " + arguments + " 2>" + dir.file("err"));
    return {r.status, r.out, read_file(dir.file("err"))};
}

// One run and what it must print and return.
struct CliExpectation {
    std::string arguments, out, err;
    int status;
};

inline void expect_cli(const CliExpectation& expected) {
    CliRun r = cli(expected.arguments);
    EXPECT_EQ(r.out, expected.out) << expected.arguments;
    EXPECT_EQ(r.err, expected.err) << expected.arguments;
    EXPECT_EQ(r.status, expected.status) << expected.arguments;
}

}  // namespace ostrivel::testing
