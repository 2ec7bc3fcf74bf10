#pragma once

#include <string_view>

namespace kelvo {

// The languages the text viewer colours, chosen by file name.
class KelvoSyntaxLanguage {
public:
    enum Value { swift,
        python,
        javascript,
        typescript,
        json,
        shell,
        markdown,
        yaml,
        html,
        css,
        c,
        cpp,
        rust,
        go,
        plainText };

    constexpr KelvoSyntaxLanguage(Value value)
        : value_(value)
    {
    }
    constexpr operator Value() const { return value_; }

    // By the lower-cased last component of a name or path: "dockerfile" and "makefile" are
    // shell, otherwise the extension decides; anything unknown is plain text.
    static KelvoSyntaxLanguage detect(std::string_view fileName);

private:
    Value value_;
};

} // namespace kelvo
