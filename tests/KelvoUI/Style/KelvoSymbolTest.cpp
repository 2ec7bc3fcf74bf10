#include <KelvoUI/Style/KelvoSymbol.h>

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kelvo {
namespace {

int paintedPixels(const QString& symbol)
{
    const QImage image = kelvoSymbolIcon(symbol, Qt::white).pixmap(32).toImage();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += image.pixelColor(x, y).alpha() > 128;
    return painted;
}

// The text from `at` to the end of the call or statement that starts there: up to the
// parenthesis that closes the first one opened, or the first ";" when none is open.
std::string callText(const std::string& text, std::size_t at)
{
    int depth = 0;
    bool opened = false;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '(') {
            ++depth;
            opened = true;
        } else if (c == ')' && --depth == 0 && opened) {
            break;
        } else if (c == ';' && depth == 0) {
            break;
        }
    }
    return text.substr(at, end - at);
}

// Every name the interface's sources hand to a drawn symbol: the empty states, the painted and
// iconised symbols, the top-bar buttons, the sidebar rows, the tab marks and the overview cards.
std::set<std::string> symbolNamesTheInterfaceUses()
{
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    const auto folder = std::filesystem::path(source ? source : ".") / "src" / "KelvoUI";
    const std::regex sink(R"re((KelvoEmptyState|EmptySection|kelvoSymbolIcon|paintKelvoSymbol|setSymbol|KelvoSidebarRow)\s*\(|\.(icon|symbol)\s*=[^=])re");
    const std::regex name(R"re("([a-z][a-z0-9]*(\.[a-z0-9]+)*)")re");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".cpp" || entry.path().filename() == "KelvoSymbol.cpp")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string code = text.str();
        for (auto call = std::sregex_iterator(code.begin(), code.end(), sink); call != std::sregex_iterator(); ++call) {
            const std::string arguments = callText(code, std::size_t(call->position()));
            for (auto found = std::sregex_iterator(arguments.begin(), arguments.end(), name); found != std::sregex_iterator();
                 ++found)
                names.insert((*found)[1].str());
        }
    }
    return names;
}

// The symbols of the host page's cards, menus and connect screen, of the sidebar's local
// entries and of the empty overview, are drawn, not left blank.
TEST(KelvoSymbolTest, EverySymbolThePagesNameIsDrawn)
{
    for (const char* symbol : {"terminal.fill", "folder.fill", "rectangle.portrait.and.arrow.right", "network.slash",
             "trash", "pencil", "stop.circle", "xmark", "bolt.horizontal.fill",
             "point.3.filled.connected.trianglepath.dotted", "desktopcomputer", "cable.connector", "server.rack"}) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(hasKelvoSymbol(QString::fromLatin1(symbol)));
        EXPECT_GT(paintedPixels(QString::fromLatin1(symbol)), 20);
    }
}

// A name the interface hands to a drawn symbol without a drawing leaves its place blank, as the
// files view's empty editor was.
TEST(KelvoSymbolTest, EverySymbolTheInterfaceNamesIsDrawn)
{
    const std::set<std::string> names = symbolNamesTheInterfaceUses();
    ASSERT_TRUE(names.contains("doc.text")) << "the sources were not found";
    ASSERT_TRUE(names.contains("server.rack"));
    for (const std::string& symbol : names) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(hasKelvoSymbol(QString::fromStdString(symbol)));
        EXPECT_GT(paintedPixels(QString::fromStdString(symbol)), 20);
    }
}

} // namespace
} // namespace kelvo
