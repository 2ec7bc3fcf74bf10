/*
 * Chooses a file's language from its name alone, trying the whole lower-cased last component
 * first, then its extension, and settling on plain text when neither matches.
 */
#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <KelvoApp/Text/KelvoFileName.h>

#include <string>
#include <unordered_map>

namespace kelvo {

KelvoSyntaxLanguage KelvoSyntaxLanguage::detect(std::string_view fileName)
{
    // Built once, on the first call; the keys are views of string literals, which live as long as
    // the program. New keys must be lower case, since the name is lower-cased before the lookup.
    static const std::unordered_map<std::string_view, Value> byExtension{
        {"swift", swift}, {"py", python}, {"js", javascript}, {"jsx", javascript}, {"mjs", javascript},
        {"cjs", javascript}, {"ts", typescript}, {"tsx", typescript}, {"json", json}, {"json5", json},
        {"jsonl", json}, {"sh", shell}, {"bash", shell}, {"zsh", shell}, {"fish", shell},
        {"md", markdown}, {"markdown", markdown}, {"yaml", yaml}, {"yml", yaml}, {"html", html},
        {"htm", html}, {"xml", html}, {"svelte", html}, {"vue", html}, {"css", css},
        {"scss", css}, {"c", c}, {"h", c}, {"m", c}, {"cc", cpp},
        {"cpp", cpp}, {"cxx", cpp}, {"hpp", cpp}, {"mm", cpp}, {"rs", rust},
        {"go", go}};
    const std::string name = KelvoFileName::lowercased(KelvoFileName::lastPathComponent(fileName));
    if (name == "dockerfile" || name == "makefile")
        return shell;
    const auto found = byExtension.find(KelvoFileName::pathExtension(name));
    return found == byExtension.end() ? plainText : found->second;
}

} // namespace kelvo
