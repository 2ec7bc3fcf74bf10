/*
 * Runs an unlock as a chain of asynchronous D-Bus calls, with one heap object passed along as the
 * callback data. It gets the bus, asks which collection the default alias names, then unlocks that
 * collection or creates one, and shows a prompt if the reply asks for it. Each step either starts
 * the next or calls finish(), which reports once and sees to the object's deletion. After a prompt
 * is started, the call's reply and the Completed signal share outcome_ and promptShown_, and
 * whichever comes second ends the request.
 */
#include <KelvoCore/Trust/KelvoSecretServiceUnlock.h>

#include <KelvoCore/Trust/KelvoSecretServiceStatus.h>

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

namespace {

using Status = KelvoKeychainStatus;

constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";

// A call's error as a keychain status; the error is freed.
Status failure(GError* error)
{
    Status status = secretServiceStatus(error);
    g_error_free(error);
    return status;
}

// One unlock from the first call to the prompt's end; it deletes itself when it reports.
class UnlockRequest {
public:
    // The callback must not be empty, because finish() takes an empty one to mean that the request
    // has already reported.
    explicit UnlockRequest(KelvoKeychainUnlockFinished finished)
        : finished_(std::move(finished))
    {
    }

    void start() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, &UnlockRequest::busReady, this); }

private:
    // Private, so the object can live only on the heap and be deleted only from within the class.
    ~UnlockRequest()
    {
        if (bus_)
            g_object_unref(bus_);
    }

    // A signal already queued may still be dispatched after its subscription ends, so a
    // subscribed request is deleted by the subscription's own end and ignores what comes late.
    void finish(Status status)
    {
        if (!finished_)
            return;
        // Moved to a local because deleting the object destroys the member before the callback
        // runs. The status came by value for the same reason: callers pass outcome_, which goes
        // with the object.
        KelvoKeychainUnlockFinished finished = std::move(finished_);
        finished_ = nullptr;
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        else
            delete this;
        finished(std::move(status));
    }

    static void subscriptionEnded(gpointer data) { delete static_cast<UnlockRequest*>(data); }

    void callService(const char* method, GVariant* parameters, const char* replyType, GAsyncReadyCallback next)
    {
        // GDBus checks the reply against replyType and turns another shape into an error, so the
        // callbacks can unpack a reply without checking its type. A timeout of -1 means the
        // default one.
        g_dbus_connection_call(bus_, serviceName, servicePath, serviceInterface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, next, this);
    }

    // The reply of a call, or nullptr after the request has reported the failure.
    static GVariant* reply(GObject* source, GAsyncResult* result, UnlockRequest* request)
    {
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // The request may be deleted by this call, so callers must return on nullptr without
        // touching it again.
        if (!value)
            request->finish(failure(error));
        return value;
    }

    static void busReady(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        GError* error = nullptr;
        request->bus_ = g_bus_get_finish(result, &error);
        if (!request->bus_) {
            g_error_free(error);
            // Having no session bus means no reachable service, whatever the error's code was.
            return request->finish({Status::missingEntitlement, {}});
        }
        request->callService("ReadAlias", g_variant_new("(s)", "default"), "(o)", &UnlockRequest::aliasRead);
    }

    static void aliasRead(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        GVariant* value = reply(source, result, request);
        if (!value)
            return;
        const char* collection = nullptr;
        g_variant_get(value, "(&o)", &collection);
        // The unpacked pointer borrows from the reply, so the path is copied before the reply is
        // released.
        const std::string path = collection;
        g_variant_unref(value);
        // The Secret Service uses "/" for "no object"; here it means that the alias names no
        // collection.
        if (path == "/")
            return request->createDefaultCollection();
        const char* objects[] = {path.c_str(), nullptr};
        request->callService("Unlock", g_variant_new("(^ao)", objects), "(aoo)", &UnlockRequest::unlockAnswered);
    }

    // Without a default collection there is nothing to unlock: the service makes one, with its
    // own prompt for the new keyring's password.
    void createDefaultCollection()
    {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("Login"));
        // Passing the alias "default" makes the new collection the one that later alias lookups
        // find, including those of KelvoSecretServiceBackend.
        callService("CreateCollection", g_variant_new("(a{sv}s)", &properties, "default"), "(oo)",
            &UnlockRequest::collectionCreated);
    }

    static void collectionCreated(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        GVariant* value = reply(source, result, request);
        if (!value)
            return;
        const char* collection = nullptr;
        const char* prompt = nullptr;
        g_variant_get(value, "(&o&o)", &collection, &prompt);
        // A real collection path means it was made without a prompt. A reply such as ("/",
        // "/prompt/1") means that the prompt has to be completed first.
        const bool done = std::string_view(collection) != "/";
        const std::string promptPath = prompt;
        g_variant_unref(value);
        if (done)
            return request->finish({});
        request->showPrompt(promptPath);
    }

    static void unlockAnswered(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        GVariant* value = reply(source, result, request);
        if (!value)
            return;
        GVariant* unlocked = nullptr;
        const char* prompt = nullptr;
        g_variant_get(value, "(@ao&o)", &unlocked, &prompt);
        // Only one collection was asked for, so any entry in the list means that it is open. An
        // empty list with a prompt path leads to the prompt; an empty list with "/" ends in
        // interactionNotAllowed.
        const bool done = g_variant_n_children(unlocked) > 0;
        const std::string promptPath = prompt;
        g_variant_unref(unlocked);
        g_variant_unref(value);
        if (done)
            return request->finish({});
        request->showPrompt(promptPath);
    }

    void showPrompt(const std::string& promptPath)
    {
        if (promptPath == "/")
            return finish({Status::interactionNotAllowed, {}});
        // Subscribed before Prompt is called, so that a quick answer cannot be missed. From here
        // on finish() leaves the deletion to the end of the subscription.
        subscription_ = g_dbus_connection_signal_subscribe(bus_, serviceName, promptInterface, "Completed",
            promptPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &UnlockRequest::promptCompleted, this,
            &UnlockRequest::subscriptionEnded);
        g_dbus_connection_call(bus_, serviceName, promptPath.c_str(), promptInterface, "Prompt", g_variant_new("(s)", ""),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &UnlockRequest::promptShown, this);
    }

    // The prompt's answer comes as its Completed signal; the call's reply only says it is shown.
    // Either may arrive first, and the request lives until both have.
    static void promptShown(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!value) {
            Status failed = failure(error);
            // The call can fail after the prompt has already completed; the user's answer then
            // wins over the call's error.
            return request->finish(request->outcome_ ? *request->outcome_ : failed);
        }
        g_variant_unref(value);
        request->promptShown_ = true;
        if (request->outcome_)
            request->finish(*request->outcome_);
    }

    static void promptCompleted(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data)
    {
        auto* request = static_cast<UnlockRequest*>(data);
        // Any peer on the bus may send a signal of this name; only the prompt's own shape counts.
        if (!request->finished_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
            return;
        gboolean dismissed = TRUE;
        GVariant* outcome = nullptr;
        g_variant_get(parameters, "(bv)", &dismissed, &outcome);
        if (outcome)
            g_variant_unref(outcome);
        // The answer is kept rather than reported while the Prompt call is pending, because that
        // call still holds a pointer to this request and its callback would reach a deleted
        // object.
        request->outcome_ = dismissed ? Status{Status::interactionNotAllowed, {}} : Status{};
        if (request->promptShown_)
            request->finish(*request->outcome_);
    }

    KelvoKeychainUnlockFinished finished_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    bool promptShown_ = false;
    std::optional<Status> outcome_;
};

} // namespace

// Returns once the first call is started. Nothing here keeps the request, which frees itself after
// reporting.
void unlockSecretServiceDefaultCollection(KelvoKeychainUnlockFinished finished)
{
    (new UnlockRequest(std::move(finished)))->start();
}

} // namespace kelvo
