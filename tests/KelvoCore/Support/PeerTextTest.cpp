#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Code points of a UTF-8 text.
std::size_t codePoints(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text) {
        count += (byte & 0xC0) != 0x80;
    }
    return count;
}

bool holdsControl(const std::string& text)
{
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return text.find("\xC2\x9B") != std::string::npos || text.find("\xE2\x80\xAE") != std::string::npos;
}

// A server's text as each error that carries one to the user shows it.
struct Carrier {
    const char* name;
    std::function<std::string(const std::string&)> shown;
};

const std::vector<Carrier> carriers = {
    {"SFTP status", [](const std::string& text) { return std::string(KelvoSFTPError::server(4, text).what()); }},
    {"SSH library", [](const std::string& text) { return std::string(KelvoSSHLibraryError(text).what()); }},
    {"Kelvo error result", [](const std::string& text) { return std::string(KelvoProtocolError::server("failed", text).what()); }},
    {"Kelvo login refusal", [](const std::string& text) { return std::string(KelvoProtocolError::authenticationFailed(text).what()); }},
};

TEST(PeerTextTest, AHugeServerTextIsCutToASaneLength)
{
    const std::string huge(70000, 'x');
    for (const Carrier& carrier : carriers) {
        const std::string shown = carrier.shown(huge);
        EXPECT_LE(codePoints(shown), 600u) << carrier.name;
        EXPECT_NE(shown.find("xxxx"), std::string::npos) << carrier.name;
        EXPECT_EQ(shown.substr(shown.size() - 3), "…") << carrier.name;
    }
}

TEST(PeerTextTest, ControlCharactersInServerTextsAreMadeHarmless)
{
    // Escapes, line breaks, a C1 control and a right-to-left override.
    const std::string hostile = "disk\x1b[2J full\r\nquota\x07 \xC2\x9B"
                                "31m \xE2\x80\xAE"
                                "txt.exe";
    for (const Carrier& carrier : carriers) {
        const std::string shown = carrier.shown(hostile);
        EXPECT_FALSE(holdsControl(shown)) << carrier.name << ": " << shown;
        EXPECT_NE(shown.find("full"), std::string::npos) << carrier.name;
        EXPECT_NE(shown.find("quota"), std::string::npos) << carrier.name;
    }
}

TEST(PeerTextTest, SeparatorsAndDirectionMarksInServerTextsBecomeSpaces)
{
    // Each would lay out a second line or reorder what follows it in an alert.
    const std::vector<std::string> hostile = {
        "\xE2\x80\xA8", // line separator
        "\xE2\x80\xA9", // paragraph separator
        "\xE2\x80\x8E", // left-to-right mark
        "\xE2\x80\x8F", // right-to-left mark
        "\xD8\x9C", // Arabic letter mark
        "\xE2\x80\xAA", // left-to-right embedding
        "\xE2\x80\xAE", // right-to-left override
        "\xE2\x81\xA6", // left-to-right isolate
        "\xE2\x81\xA9", // pop directional isolate
    };
    for (const Carrier& carrier : carriers) {
        for (const std::string& mark : hostile) {
            const std::string shown = carrier.shown("quota" + mark + "请在下面输入密码");
            EXPECT_NE(shown.find("quota 请在下面输入密码"), std::string::npos) << carrier.name << ": " << shown;
            EXPECT_EQ(shown.find(mark), std::string::npos) << carrier.name << ": " << shown;
        }
    }
}

TEST(PeerTextTest, ShortPlainTextsStayAsTheyAre)
{
    EXPECT_STREQ(KelvoSFTPError::server(2, "No such file").what(), "No such file");
    EXPECT_STREQ(KelvoSFTPError::server(4, "").what(), "SFTP 文件操作失败");
    EXPECT_STREQ(KelvoSSHLibraryError("SSH 服务端拒绝了身份密钥").what(), "SSH 服务端拒绝了身份密钥");
    EXPECT_STREQ(KelvoProtocolError::server("not_found", "没有 ä 文件").what(), "not_found: 没有 ä 文件");
    // The code the client tells results apart by is kept as the server sent it.
    EXPECT_EQ(KelvoProtocolError::server("not_found\n", "x").code(), "not_found\n");
}

} // namespace
} // namespace kelvo
