#pragma once

#include <string>
#include <vector>

namespace kelvo::test {

struct KelvoTestHostProcessResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string output;
};

// Runs a program without a shell, `input` on its standard input, and returns its exit
// status and standard output. Bounded by the program itself; the tests' programs are short.
KelvoTestHostProcessResult runProgram(const std::vector<std::string>& argv, const std::string& input = {});

} // namespace kelvo::test
