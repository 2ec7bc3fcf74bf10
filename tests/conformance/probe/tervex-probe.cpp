// tervex-probe SCRIPT OUT
//
// Runs on a terminal and checks it the way a program does: writes control sequences to its
// terminal in raw mode, asks questions and reads the answers back, and writes one result line
// per question to OUT. SCRIPT holds one step a line:
//
//   send BYTES         write BYTES
//   query BYTES        write BYTES, result: everything the terminal answered
//   cpr                cursor position report, result "row;col"
//   rqm N | rqm ?N     mode report (ANSI or DEC private), result the status digit
//   rqss TEXT          status-string request, result the report between DCS and ST
//   crc T L B R        checksum of a rectangle, result its four hex digits
//   text ROW COL N     the characters of N cells read back one checksum each, result the text
//
// BYTES and TEXT take the escapes \e \r \n \t \b \\ and \xHH. Each answer is known to be
// complete when the answer to a trailing status request (CSI 5 n) arrives after it; no answer
// within the timeout ends the probe with the result "timeout".

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr auto answerTimeout = std::chrono::seconds(5);

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 'e': out += '\x1b'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'x':
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default: out += c; break;
        }
    }
    return out;
}

// Answers are written so that a line of the result file stays one line and shows every byte.
std::string escape(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += c == '\\' ? std::string("\\\\") : std::string(hex);
        } else {
            out += char(c);
        }
    }
    return out;
}

void writeAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Sends `bytes` and a status request, and answers what came back before the status report, or
// nothing when the terminal stays silent past the timeout.
std::optional<std::string> ask(const std::string& bytes)
{
    writeAll(bytes + "\x1b[5n");
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    for (;;) {
        for (const char* sentinel : {"\x1b[0n", "\x9b"
                                                "0n"}) {
            if (endsWith(answer, sentinel))
                return answer.substr(0, answer.size() - std::string(sentinel).size());
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, int(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        answer.append(buffer, std::size_t(n));
    }
}

std::string match(const std::string& answer, const std::string& pattern)
{
    std::smatch found;
    if (std::regex_match(answer, found, std::regex(pattern)))
        return found[1];
    return "unexpected " + escape(answer);
}

std::string dcs(const std::string& body) { return "(?:\x1bP|\x90)" + body + "(?:\x1b\\\\|\x9c)"; }

void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// One checksum per cell gives back the cell's character exactly while it is a single BMP scalar.
std::string readText(int row, int col, int count)
{
    std::string queries;
    for (int i = 0; i < count; ++i) {
        auto cell = std::to_string(row) + ";" + std::to_string(col + i);
        queries += "\x1b[1;1;" + cell + ";" + cell + "*y";
    }
    auto answer = ask(queries);
    if (!answer)
        return "timeout";
    std::string text;
    std::regex report(dcs("1!~([0-9a-f]{4})"));
    int found = 0;
    for (std::sregex_iterator it(answer->begin(), answer->end(), report), end; it != end; ++it, ++found)
        appendUtf8(text, unsigned(std::stoul((*it)[1], nullptr, 16)));
    return found == count ? text : "unexpected " + escape(*answer);
}

std::optional<std::string> runStep(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "send") {
        writeAll(unescape(rest));
        return std::nullopt;
    }
    if (command == "text") {
        int row = 0, col = 0, count = 0;
        std::istringstream(rest) >> row >> col >> count;
        return readText(row, col, count);
    }
    std::string request, pattern;
    if (command == "query") {
        request = unescape(rest);
    } else if (command == "cpr") {
        request = "\x1b[6n";
        pattern = "(?:\x1b\\[|\x9b)([0-9]+;[0-9]+)R";
    } else if (command == "rqm") {
        bool dec = !rest.empty() && rest[0] == '?';
        request = "\x1b[" + rest + "$p";
        pattern = std::string("(?:\x1b\\[|\x9b)") + (dec ? "\\?" : "") + rest.substr(dec ? 1 : 0) + ";([0-9])\\$y";
    } else if (command == "rqss") {
        request = "\x1bP$q" + unescape(rest) + "\x1b\\";
        pattern = dcs("(.*)");
    } else if (command == "crc") {
        int t = 0, l = 0, b = 0, r = 0;
        std::istringstream(rest) >> t >> l >> b >> r;
        request = "\x1b[1;1;" + std::to_string(t) + ";" + std::to_string(l) + ";" + std::to_string(b) + ";"
            + std::to_string(r) + "*y";
        pattern = dcs("1!~([0-9a-f]{4})");
    } else {
        return "unknown step " + command;
    }
    auto answer = ask(request);
    if (!answer)
        return "timeout";
    return pattern.empty() ? escape(*answer) : match(*answer, pattern);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tervex-probe SCRIPT OUT\n";
        return 2;
    }
    std::ifstream script(argv[1]);
    std::ofstream out(argv[2]);
    termios saved{};
    if (!script || !out || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::cerr << "tervex-probe: cannot open the script, the result file or the terminal\n";
        return 2;
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    int status = 0;
    for (std::string line; std::getline(script, line);) {
        if (line.empty())
            continue;
        auto result = runStep(line);
        if (!result)
            continue;
        out << *result << '\n';
        if (*result == "timeout") {
            status = 1;
            break;
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return status;
}
