/*
 * Passes the arguments, without the program name, to the command-line tool and exits with its
 * status.
 */
#include <cstdio>

#include "cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = ostrivel::cli::cli_main(arguments);
    // Buffered output is flushed before the status is returned.
    std::fflush(stdout);
    return status;
}
