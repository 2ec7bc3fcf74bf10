#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace conformance {

// A script for tervex-probe, built step by step and run on a fresh terminal of the given size.
// Each question adds one line to the result, in order.
class ProbeSession {
public:
    ProbeSession& send(std::string_view bytes);
    ProbeSession& query(std::string_view bytes);
    ProbeSession& cpr();
    ProbeSession& rqm(std::string_view mode); // "4" for an ANSI mode, "?25" for a DEC mode
    ProbeSession& rqss(std::string_view request);
    ProbeSession& crc(int top, int left, int bottom, int right);
    ProbeSession& text(int row, int col, int count);

    std::vector<std::string> run(int cols = 80, int rows = 24) const;

private:
    ProbeSession& step(std::string_view command, std::string_view argument);

    std::string script_;
};

// The rows of a small screen read back, one string per row.
std::vector<std::string> screenText(ProbeSession session, int cols, int rows);

} // namespace conformance
