/*
 * Turns what a parser reports into lines of text that tests can compare as a list. The dispatch
 * overrides and the print handler append to one shared log, in the order the parser calls them. A
 * DCS string takes a longer path: dispatchDcs hands back a handler, and that handler writes its
 * hook, put and unhook lines into the same log.
 */
#pragma once

#include <Tervex/Parser/EscapeSequenceParser.h>

#include <memory>
#include <string>
#include <vector>

namespace tervex::testing {

// Bytes are copied as they are, control and non-ASCII ones included, so expected lines must hold
// the same raw bytes.
inline std::string describe(std::span<const std::uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Values are written as decimal numbers, so a collected '?' appears as "[63]" and an empty span as
// "[]".
template <typename T>
std::string list(std::span<const T> values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(static_cast<long long>(values[i]));
    return out + "]";
}

// A parser whose dispatch records each event as a line; adjacent print and put events are
// joined so that logs of one feed and of split feeds compare equal.
class RecordingParser : public EscapeSequenceParser {
public:
    std::vector<std::string> events;

    RecordingParser()
    {
        // The handler keeps a pointer to this object, so the parser must stay where it was built.
        printHandler = [this](Bytes run) { add("print:", describe(run)); };
    }

    void dispatchExecute(std::uint8_t code) override { events.push_back("exec:" + std::to_string(code)); }
    void dispatchCsi(std::uint8_t code, Params pars, Bytes collect) override
    {
        // The text of the parameter separators comes last, which tells "1:2" from "1;2" though
        // their values are equal.
        events.push_back("csi:" + std::string(1, static_cast<char>(code)) + list(pars) + list(collect) + describe(parsTxt()));
    }
    void dispatchEsc(Bytes collect, std::uint8_t code) override
    {
        events.push_back("esc:" + std::string(1, static_cast<char>(code)) + list(collect));
    }
    void dispatchOsc(std::int64_t code, Bytes data) override { events.push_back("osc:" + std::to_string(code) + ":" + describe(data)); }
    void dispatchApc(std::uint8_t command, Bytes content) override
    {
        events.push_back("apc:" + std::string(1, static_cast<char>(command)) + ":" + describe(content));
    }
    std::unique_ptr<DcsHandler> dispatchDcs(Bytes collect, std::uint8_t, Params) override
    {
        // A string collected with "+" is declined, so tests can see that its payload leaves
        // neither a hook nor a put line.
        if (describe(collect) == "+")
            return nullptr;
        return std::make_unique<Recorder>(*this);
    }

    void feed(std::string_view text)
    {
        parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

private:
    struct Recorder : DcsHandler {
        explicit Recorder(RecordingParser& owner)
            : parser(owner)
        {
        }
        void hook(std::span<const std::uint8_t> collect, std::span<const std::int32_t> pars, std::uint8_t flag) override
        {
            parser.events.push_back("hook:" + std::string(1, static_cast<char>(flag)) + list(pars) + list(collect));
        }
        void put(std::span<const std::uint8_t> data) override { parser.add("put:", describe(data)); }
        void unhook() override { parser.events.push_back("unhook"); }
        // The handler refers to the parser that logs for it and must not be used after that parser
        // is gone.
        RecordingParser& parser;
    };

    void add(const std::string& kind, const std::string& text)
    {
        // Only the last line is looked at, so another event in between starts a new line: "ab",
        // "cd" and "ef" in a row give "put:abcdef", but text before and after a newline stays
        // apart.
        if (!events.empty() && events.back().starts_with(kind))
            events.back() += text;
        else
            events.push_back(kind + text);
    }
};

} // namespace tervex::testing
