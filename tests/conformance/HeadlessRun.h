#pragma once

#include <string>
#include <vector>

namespace conformance {

struct RunResult {
    int exitCode = -1;
    std::string output; // standard output of tervex-headless
};

// Runs tervex-headless with `arguments`, its standard input read from `input` (a file path, or
// empty for none), and waits for its end, killing it after the time limit.
RunResult runHeadless(const std::vector<std::string>& arguments, const std::string& input = {});

// A fresh folder for one test's files, removed with the process's other temporary files.
std::string temporaryFolder();

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);

} // namespace conformance
