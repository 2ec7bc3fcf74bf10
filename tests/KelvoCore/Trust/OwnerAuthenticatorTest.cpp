/*
 * Runs the PAM owner authenticator against temporary service folders and checks how an
 * authentication ends. The fixture writes a service file and a password file and passes their
 * folder through the options; its tests then set a conversation callback that answers, cancels or
 * throws. A helper turns the result or the thrown error into one word, so the tests mostly compare
 * strings. The tests outside the fixture check the refusals that come before a prompt and pin the
 * error texts. Service files have to be on disk before authenticate is called.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoPAMOwnerAuthenticator.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

using namespace kelvo;
using namespace identity_test;

namespace {

// Looks in the direct subfolders of /usr/lib, because the library folder's name depends on the
// machine type, as in /usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so. The first hit wins, in
// no defined order. An empty path means nothing was found, which SetUp turns into a failure.
std::filesystem::path multiarchLibrary(const std::string& relative)
{
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib")) {
        auto candidate = entry.path() / relative;
        if (std::filesystem::exists(candidate))
            return candidate;
    }
    return {};
}

std::string currentUser()
{
    return getpwuid(getuid())->pw_name;
}

// What one authentication ended with, as a word the parent process can match.
std::string outcome(KelvoPAMOwnerAuthenticator& authenticator, const std::string& reason = "解锁 key")
{
    // Exceptions of other types, such as the runtime_error thrown by a failing dialog, are not
    // caught here and reach the test itself.
    try {
        authenticator.authenticate(reason);
        return "success";
    } catch (const KelvoOwnerAuthenticationError& error) {
        switch (error.errorCase()) {
        case KelvoOwnerAuthenticationError::Case::cancelled:
            return "cancelled";
        case KelvoOwnerAuthenticationError::Case::failed:
            return "failed";
        case KelvoOwnerAuthenticationError::Case::lockedOut:
            return "lockedOut";
        }
    } catch (const KelvoKeychainError& error) {
        if (error.errorCase() == KelvoKeychainError::Case::authenticationUnavailable)
            return "unavailable";
        return "keychain:" + std::string(error.what());
    }
    // Reached only when an owner error carries a case the switch does not list.
    return "other";
}

// PAM runs against pam_matrix, read from a service folder and password file of the test's own,
// so no system PAM file, account or shared state is involved: each test can run beside any other.
class PAMOwnerAuthenticatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        matrix = multiarchLibrary("pam_wrapper/pam_matrix.so");
        // A fatal failure in SetUp keeps the test body from running, so a missing module shows up
        // as this message and not as a puzzling outcome.
        ASSERT_FALSE(matrix.empty()) << "libpam-wrapper (for pam_matrix) is not installed";
        writeText(services / "kelvo-shell", "auth required " + matrix.string() + " passdb=" + (services / "passdb").string() + "\n");
        // The fields are user, password and service. The service has to match both the file name
        // above and the name given in options().
        writeText(services / "passdb", currentUser() + ":right-password:kelvo-shell\n");
    }

    KelvoPAMOwnerAuthenticator::Options options(std::chrono::seconds reuse = std::chrono::seconds(60)) const
    {
        return {"kelvo-shell", {services.path()}, reuse, ""};
    }

    std::filesystem::path matrix;
    TemporaryDirectory services;
};

} // namespace

TEST_F(PAMOwnerAuthenticatorTest, RightPasswordPassesAndIsReusedBriefly)
{
    KelvoPAMOwnerAuthenticator authenticator(options());
    std::vector<KelvoPasswordPrompt> prompts;
    authenticator.setConversation([&](const KelvoPasswordPrompt& prompt) {
        prompts.push_back(prompt);
        return std::optional<std::string>("right-password");
    });
    // The first success opens the 60 second reuse window, so the second call must succeed without
    // a prompt. The one recorded prompt therefore carries the first call's reason.
    EXPECT_EQ(outcome(authenticator, "连接 host"), "success");
    EXPECT_EQ(outcome(authenticator), "success");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].reason, "连接 host");
    EXPECT_FALSE(prompts[0].echo);

    KelvoPAMOwnerAuthenticator noReuse(options(std::chrono::seconds(0)));
    int noReusePrompts = 0;
    noReuse.setConversation([&](const KelvoPasswordPrompt&) {
        ++noReusePrompts;
        return std::optional<std::string>("right-password");
    });
    // Both operands must yield the same word, so the order in which the two calls are evaluated
    // does not matter.
    EXPECT_EQ(outcome(noReuse) + outcome(noReuse), "successsuccess");
    EXPECT_EQ(noReusePrompts, 2);
}

TEST_F(PAMOwnerAuthenticatorTest, WrongPasswordFails)
{
    KelvoPAMOwnerAuthenticator authenticator(options());
    authenticator.setConversation([](const KelvoPasswordPrompt&) { return std::optional<std::string>("wrong"); });
    EXPECT_EQ(outcome(authenticator), "failed");
}

TEST_F(PAMOwnerAuthenticatorTest, CancelledPromptIsCancelled)
{
    KelvoPAMOwnerAuthenticator authenticator(options());
    // An optional without a value stands for a dismissed prompt. A wrong password is still an
    // answer and ends as failed.
    authenticator.setConversation([](const KelvoPasswordPrompt&) { return std::optional<std::string>(); });
    EXPECT_EQ(outcome(authenticator), "cancelled");
}

// Checks that the callback's exception crosses authenticate unchanged and that the module is gone
// afterwards. RTLD_NOLOAD yields a handle only for a library already in the process, so null means
// pam_matrix was unloaded.
TEST_F(PAMOwnerAuthenticatorTest, FailingDialogReachesTheCallerAndEndsPAM)
{
    KelvoPAMOwnerAuthenticator authenticator(options());
    authenticator.setConversation([](const KelvoPasswordPrompt&) -> std::optional<std::string> {
        throw std::runtime_error("dialog closed");
    });
    std::string thrown;
    try {
        authenticator.authenticate("解锁 key");
    } catch (const std::runtime_error& error) {
        thrown = error.what();
    }
    EXPECT_EQ(thrown, "dialog closed");
    // PAM unloads its modules when the last handle ends; one left open keeps them loaded.
    EXPECT_EQ(dlopen(matrix.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(PAMOwnerAuthenticatorTest, MissingPasswordDatabaseIsUnavailable)
{
    // The service file still names this path, so the module runs but has nothing to compare with.
    // That must not be reported as a wrong password.
    std::filesystem::remove(services / "passdb");
    KelvoPAMOwnerAuthenticator authenticator(options());
    authenticator.setConversation([](const KelvoPasswordPrompt&) { return std::optional<std::string>("x"); });
    EXPECT_EQ(outcome(authenticator), "unavailable");
}

// These are decided before PAM is asked anything, so they need no wrapper.
TEST(OwnerAuthenticatorTest, UnavailableWithoutDialogOrSafeStack)
{
    TemporaryDirectory services;
    int prompts = 0;
    // Shared by the authenticators below that have a dialog. The final check for zero calls shows
    // that they refused before prompting.
    auto answer = [&](const KelvoPasswordPrompt&) {
        ++prompts;
        return std::optional<std::string>("x");
    };
    KelvoPAMOwnerAuthenticator::Options options{"kelvo-shell", {services.path()}, std::chrono::seconds(60), ""};

    // This stack names no lockout module and includes nothing, which leaves the absent
    // conversation as the reason for the refusal.
    writeText(services / "kelvo-shell", "auth required pam_unix.so\n");
    KelvoPAMOwnerAuthenticator withoutDialog(options);
    EXPECT_EQ(outcome(withoutDialog), "unavailable");

    // Stacks that could lock the account after mistyped passwords, directly or by inclusion.
    const std::pair<std::string, std::string> stacks[] = {
        {"auth required pam_faillock.so preauth\nauth required pam_unix.so\n", ""},
        {"auth required pam_tally2.so deny=3\n", ""},
        {"@include common-auth\n", "auth [success=1 default=ignore] pam_unix.so\nauth requisite pam_faillock.so authfail\n"},
        {"auth include system-auth\n", "auth required pam_faillock.so\n"},
        {"auth substack missing-file\n", ""},
    };
    // The included text is written under both names so that either include line finds it. The last
    // stack names missing-file, which is not written, so an include that cannot be read must be
    // refused too.
    for (const auto& [stack, included] : stacks) {
        writeText(services / "kelvo-shell", stack);
        writeText(services / "common-auth", included);
        writeText(services / "system-auth", included);
        KelvoPAMOwnerAuthenticator authenticator(options);
        authenticator.setConversation(answer);
        EXPECT_EQ(outcome(authenticator), "unavailable") << stack;
    }

    std::filesystem::remove(services / "kelvo-shell");
    KelvoPAMOwnerAuthenticator withoutService(options);
    withoutService.setConversation(answer);
    EXPECT_EQ(outcome(withoutService), "unavailable");
    // The missing file is named, with the script that installs it.
    try {
        withoutService.authenticate("r");
        // Without this, a call that returned normally would skip the checks in the handler and the
        // test would pass.
        ADD_FAILURE();
    } catch (const KelvoKeychainError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find((services / "kelvo-shell").string()), std::string::npos) << text;
        EXPECT_NE(text.find("scripts/install-pam.sh"), std::string::npos) << text;
    }
    EXPECT_EQ(prompts, 0);
}

TEST(OwnerAuthenticatorTest, ErrorTexts)
{
    using Case = KelvoOwnerAuthenticationError::Case;
    EXPECT_STREQ(KelvoOwnerAuthenticationError(Case::cancelled).what(), "已取消身份验证");
    EXPECT_STREQ(KelvoOwnerAuthenticationError(Case::failed).what(), "系统密码不正确");
    EXPECT_STREQ(KelvoOwnerAuthenticationError(Case::lockedOut).what(), "身份验证尝试次数过多，请稍后再试");
}
