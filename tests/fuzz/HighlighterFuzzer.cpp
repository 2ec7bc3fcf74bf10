// Cuts arbitrary text into tokens in every language; the tokens give back the text.
#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvo;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    for (int language = KelvoSyntaxLanguage::swift; language <= KelvoSyntaxLanguage::plainText; ++language) {
        std::string joined;
        for (const KelvoSyntaxToken& token :
            KelvoSyntaxHighlighter::tokens(line, static_cast<KelvoSyntaxLanguage::Value>(language))) {
            joined += token.text;
        }
        fuzz::require(joined == line, "a line's tokens concatenate back to the line");
    }
    return 0;
}
