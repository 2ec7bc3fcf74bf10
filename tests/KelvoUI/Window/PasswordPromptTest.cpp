#include <KelvoUI/Window/KelvoPasswordPrompt.h>

#include <gtest/gtest.h>

namespace kelvo::test {

// PAM's own prompt is English: its plain password prompt leaves the field the system-password
// wording alone, and any other prompt stands inside that wording.
TEST(PasswordPrompt, PAMsPromptStandsInsideTheFieldsLabel)
{
    struct Case {
        std::string pamPrompt;
        QString label;
    };
    const std::vector<Case> cases{
        {"Password: ", "使用系统密码"},
        {"password:", "使用系统密码"},
        {"  PASSWORD  ", "使用系统密码"},
        {"", "使用系统密码"},
        {"Enter PIN for token: ", "使用系统密码（Enter PIN for token）"},
        {"(current) UNIX password:", "使用系统密码（(current) UNIX password）"},
        {"::", "使用系统密码"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(passwordFieldLabel(each.pamPrompt), each.label) << each.pamPrompt;
}

} // namespace kelvo::test
