#include <KelvoCore/Trust/KelvoPAMOwnerAuthenticator.h>

#include <KelvoCore/Trust/KelvoKeychainError.h>
#include <KelvoCore/Trust/KelvoSecretBytes.h>

#include <openssl/crypto.h>
#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

namespace kelvo {

namespace {

struct ConversationState {
    const KelvoPAMOwnerAuthenticator::Conversation* conversation;
    const KelvoPAMOwnerAuthenticator::Notice* notice;
    const std::string* reason;
    bool cancelled = false;
    std::exception_ptr failure{}; // thrown by the dialog, rethrown once PAM is done
};

void freeResponses(pam_response* responses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (char* answer = responses[i].resp) {
            OPENSSL_cleanse(answer, std::strlen(answer));
            std::free(answer);
        }
    }
    std::free(responses);
}

int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    auto* state = static_cast<ConversationState*>(data);
    if (count <= 0)
        return PAM_CONV_ERR;
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    try {
        for (int i = 0; i < count; ++i) {
            const pam_message* message = messages[i];
            switch (message->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
            case PAM_PROMPT_ECHO_ON: {
                std::optional<std::string> answer = (*state->conversation)({*state->reason, message->msg ? message->msg : "", message->msg_style == PAM_PROMPT_ECHO_ON});
                if (!answer) {
                    state->cancelled = true;
                    freeResponses(answers, count);
                    return PAM_CONV_ERR;
                }
                answers[i].resp = strdup(answer->c_str());
                cleanseBytes(*answer);
                if (!answers[i].resp) {
                    freeResponses(answers, count);
                    return PAM_BUF_ERR;
                }
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                if (*state->notice && message->msg)
                    (*state->notice)(message->msg, message->msg_style == PAM_ERROR_MSG);
                break;
            default:
                freeResponses(answers, count);
                return PAM_CONV_ERR;
            }
        }
    } catch (...) {
        // Unwinding through PAM's C frames would skip pam_end and leave the answers behind.
        state->failure = std::current_exception();
        freeResponses(answers, count);
        return PAM_CONV_ERR;
    }
    *responses = answers;
    return PAM_SUCCESS;
}

std::string currentUser()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        return entry->pw_name;
    return {};
}

// Whether a PAM stack file, or one it includes, names a module that counts failed attempts.
bool namesLockoutModule(const std::filesystem::path& file, const std::vector<std::filesystem::path>& directories, int depth)
{
    std::ifstream input(file);
    if (!input || depth > 8)
        return true;
    std::string line;
    while (std::getline(input, line)) {
        std::string content = line.substr(0, line.find('#'));
        if (content.find("pam_faillock") != std::string::npos || content.find("pam_tally") != std::string::npos)
            return true;
        std::istringstream words(content);
        std::string first, second, third;
        words >> first >> second >> third;
        std::string included;
        if (first == "@include")
            included = second;
        else if (second == "include" || second == "substack")
            included = third;
        else if (second.starts_with("[") && content.find("include") != std::string::npos)
            return true; // unusual control syntax around includes: not worth guessing at
        if (included.empty())
            continue;
        bool found = false;
        for (const auto& directory : directories) {
            auto path = std::filesystem::path(included).is_absolute() ? std::filesystem::path(included) : directory / included;
            if (std::filesystem::is_regular_file(path)) {
                if (namesLockoutModule(path, directories, depth + 1))
                    return true;
                found = true;
                break;
            }
        }
        if (!found)
            return true;
    }
    return false;
}

// PAM runs the stack that was checked: through its own search where the folders are the
// system's, else from the checked file's folder alone.
int startCheckedStack(const KelvoPAMOwnerAuthenticator::Options& options, const std::filesystem::path& file,
    const pam_conv* conversation, pam_handle_t** handle)
{
    if (options.configurationDirectories == KelvoPAMOwnerAuthenticator::Options{}.configurationDirectories)
        return pam_start(options.service.c_str(), options.user.c_str(), conversation, handle);
    const std::string folder = file.parent_path().string();
    return pam_start_confdir(options.service.c_str(), options.user.c_str(), conversation, folder.c_str(), handle);
}

} // namespace

KelvoPAMOwnerAuthenticator::KelvoPAMOwnerAuthenticator()
    : KelvoPAMOwnerAuthenticator(Options{})
{
}

KelvoPAMOwnerAuthenticator::KelvoPAMOwnerAuthenticator(Options options)
    : options_(std::move(options))
{
    if (options_.user.empty())
        options_.user = currentUser();
}

std::shared_ptr<KelvoPAMOwnerAuthenticator> KelvoPAMOwnerAuthenticator::shared()
{
    static auto authenticator = std::make_shared<KelvoPAMOwnerAuthenticator>();
    return authenticator;
}

void KelvoPAMOwnerAuthenticator::setConversation(Conversation conversation, Notice notice)
{
    std::lock_guard lock(mutex_);
    conversation_ = std::move(conversation);
    notice_ = std::move(notice);
}

std::optional<std::filesystem::path> KelvoPAMOwnerAuthenticator::serviceFile() const
{
    for (const auto& directory : options_.configurationDirectories) {
        auto file = directory / options_.service;
        if (std::filesystem::is_regular_file(file))
            return file;
    }
    return std::nullopt;
}

bool KelvoPAMOwnerAuthenticator::stackIsSafe(const std::filesystem::path& file) const
{
    return !namesLockoutModule(file, options_.configurationDirectories, 0);
}

void KelvoPAMOwnerAuthenticator::authenticate(const std::string& reason)
{
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (lastSuccess_ && now - *lastSuccess_ < options_.reuseWindow)
        return;
    if (!conversation_ || options_.user.empty())
        throw KelvoKeychainError::authenticationUnavailable();
    const std::optional<std::filesystem::path> file = serviceFile();
    // PAM would fall back on the "other" stack; the user is told how to install the service's own.
    if (!file)
        throw KelvoKeychainError::authenticationNotInstalled(
            (options_.configurationDirectories.empty() ? std::filesystem::path("/etc/pam.d")
                                                       : options_.configurationDirectories.front())
            / options_.service);
    if (!stackIsSafe(*file))
        throw KelvoKeychainError::authenticationUnavailable();

    ConversationState state{&conversation_, &notice_, &reason};
    pam_conv conversation{converse, &state};
    pam_handle_t* handle = nullptr;
    if (startCheckedStack(options_, *file, &conversation, &handle) != PAM_SUCCESS)
        throw KelvoKeychainError::authenticationUnavailable();
    int result = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(handle, result);

    if (state.failure)
        std::rethrow_exception(state.failure);
    if (state.cancelled)
        throw KelvoOwnerAuthenticationError(KelvoOwnerAuthenticationError::Case::cancelled);
    switch (result) {
    case PAM_SUCCESS:
        lastSuccess_ = std::chrono::steady_clock::now();
        return;
    case PAM_AUTH_ERR:
        throw KelvoOwnerAuthenticationError(KelvoOwnerAuthenticationError::Case::failed);
    case PAM_MAXTRIES:
        throw KelvoOwnerAuthenticationError(KelvoOwnerAuthenticationError::Case::lockedOut);
    case PAM_AUTHINFO_UNAVAIL:
    case PAM_USER_UNKNOWN:
    case PAM_SERVICE_ERR:
    case PAM_SYSTEM_ERR:
        throw KelvoKeychainError::authenticationUnavailable();
    default:
        throw KelvoKeychainError::authenticationFailed();
    }
}

} // namespace kelvo
