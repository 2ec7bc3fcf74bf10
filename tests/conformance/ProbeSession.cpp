/*
 * Collects terminal questions as lines of script text, then plays them to the probe in one go. The
 * chainable methods only append through step; nothing reaches a terminal until run writes the
 * script to a temporary folder, starts the probe headless and splits its result file into lines.
 * Since run is const and keeps the script, calling it again replays the same steps from the start.
 */
#include "ProbeSession.h"

#include "HeadlessRun.h"

#include <cstdio>
#include <stdexcept>

namespace conformance {

namespace {

// Script lines stay printable: every other byte is written as an escape.
std::string escapeBytes(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // Doubling the backslash keeps typed text apart from an escape: the four characters \x1b
        // become \\x1b, while the byte 0x1b becomes \x1b.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

ProbeSession& ProbeSession::step(std::string_view command, std::string_view argument)
{
    // The newline ends a step, so an argument must not contain one; rqm passes its mode on
    // unescaped.
    script_ += std::string(command) + " " + std::string(argument) + "\n";
    return *this;
}

ProbeSession& ProbeSession::send(std::string_view bytes) { return step("send", escapeBytes(bytes)); }
ProbeSession& ProbeSession::query(std::string_view bytes) { return step("query", escapeBytes(bytes)); }
ProbeSession& ProbeSession::cpr() { return step("cpr", ""); }
ProbeSession& ProbeSession::rqm(std::string_view mode) { return step("rqm", mode); }
ProbeSession& ProbeSession::rqss(std::string_view request) { return step("rqss", escapeBytes(request)); }

ProbeSession& ProbeSession::crc(int top, int left, int bottom, int right)
{
    return step("crc", std::to_string(top) + " " + std::to_string(left) + " " + std::to_string(bottom) + " " + std::to_string(right));
}

ProbeSession& ProbeSession::text(int row, int col, int count)
{
    return step("text", std::to_string(row) + " " + std::to_string(col) + " " + std::to_string(count));
}

std::vector<std::string> ProbeSession::run(int cols, int rows) const
{
    auto folder = temporaryFolder();
    auto scriptPath = folder + "/script";
    auto resultPath = folder + "/result";
    writeFile(scriptPath, script_);
    auto run = runHeadless({"--cols", std::to_string(cols), "--rows", std::to_string(rows), "--", TERVEX_PROBE,
        scriptPath, resultPath});
    auto lines = splitLines(readFile(resultPath));
    // The files go first because remove deletes a folder only when it is empty.
    std::remove(scriptPath.c_str());
    std::remove(resultPath.c_str());
    ::remove(folder.c_str());
    // The extra line makes a comparison of the whole result fail and shows the exit code.
    if (run.exitCode != 0)
        lines.push_back("probe ended with " + std::to_string(run.exitCode));
    return lines;
}

std::vector<std::string> screenText(ProbeSession session, int cols, int rows)
{
    // Rows and columns count from 1, and the session is a copy, so the caller's script does not
    // grow.
    for (int row = 1; row <= rows; ++row)
        session.text(row, 1, cols);
    return session.run(cols, rows);
}

} // namespace conformance
