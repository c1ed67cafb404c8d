#include "tarnwick_macos/secret_service_keychain.h"

// The precompiled Qt headers define "signals" as a keyword; GLib uses the
// word as a struct member.
#undef signals
#include <gio/gio.h>

#include <map>
#include <set>
#include <vector>

namespace tarnwick_macos {

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";
constexpr char kSecretsPath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kItemInterface[] = "org.freedesktop.Secret.Item";
constexpr char kPromptInterface[] = "org.freedesktop.Secret.Prompt";
constexpr char kNoObject[] = "/";
constexpr char kDefaultCollectionPath[] = "/org/freedesktop/secrets/aliases/default";
constexpr int kOwnerCheckTimeoutMs = 5000;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out() { return &error; }
};

// A keychain failure from a library or bus error: the service's own words
// without the D-Bus error name, and the error's code.
KeychainStatus statusOf(GError* error)
{
    if (!error)
        return KeychainStatus{-1, {}};
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    // A code of 0 would read as success.
    return KeychainStatus{error->code == 0 ? -1 : qint32(error->code), QString::fromUtf8(error->message)};
}

// An "ao" value as paths.
std::vector<QByteArray> pathsOf(GVariant* list)
{
    std::vector<QByteArray> out;
    GVariantIter iter;
    const gchar* path = nullptr;
    g_variant_iter_init(&iter, list);
    while (g_variant_iter_next(&iter, "&o", &path))
        out.emplace_back(path);
    return out;
}

GVariant* pathList(const std::vector<QByteArray>& paths)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const QByteArray& path : paths)
        g_variant_builder_add(&builder, "o", path.constData());
    return g_variant_builder_end(&builder);
}

GVariant* keyAttributes(const QString& key)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "service", kKeychainServiceAttribute);
    g_variant_builder_add(&builder, "{ss}", "account", key.toUtf8().constData());
    return g_variant_builder_end(&builder);
}

GVariant* bytes(const QByteArray& data)
{
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.constData(), gsize(data.size()), 1);
}

struct VariantHolder {
    VariantHolder() = default;
    explicit VariantHolder(GVariant* v) : value(v) {}
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    GVariant* value = nullptr;
    ~VariantHolder()
    {
        if (value)
            g_variant_unref(value);
    }
};

// How a prompt ended.
struct PromptState {
    GMainContext* context = nullptr;
    bool done = false;
    bool dismissed = false;
    bool closed = false;
    GVariant* result = nullptr;
};

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data)
{
    auto* state = static_cast<PromptState*>(data);
    if (state->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
        return;
    gboolean dismissed = FALSE;
    g_variant_get(parameters, "(bv)", &dismissed, &state->result);
    state->dismissed = dismissed;
    state->done = true;
}

void onConnectionClosed(GDBusConnection*, gboolean, GError*, gpointer data)
{
    static_cast<PromptState*>(data)->closed = true;
}

void wakeContext(GCancellable*, gpointer data)
{
    g_main_context_wakeup(static_cast<GMainContext*>(data));
}

bool nameAnswers(GDBusConnection* connection, GCancellable* cancellable)
{
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kSecretsName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kOwnerCheckTimeoutMs,
                                                  cancellable, nullptr);
    if (!owned)
        return false;
    gboolean hasOwner = FALSE;
    g_variant_get(owned, "(b)", &hasOwner);
    g_variant_unref(owned);
    if (hasOwner)
        return true;
    GVariant* activatable = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kOwnerCheckTimeoutMs, cancellable, nullptr);
    if (!activatable)
        return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(activatable, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name))
        found = found || g_strcmp0(name, kSecretsName) == 0;
    g_variant_iter_free(names);
    g_variant_unref(activatable);
    return found;
}

GDBusConnection* connectTo(const QByteArray& address, GCancellable* cancellable, GError** error)
{
    return g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, error);
}

}  // namespace

KeychainCancel::KeychainCancel() : cancellable_(g_cancellable_new()) {}

KeychainCancel::~KeychainCancel()
{
    g_object_unref(static_cast<GCancellable*>(cancellable_));
}

void KeychainCancel::cancel()
{
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable_));
}

struct SecretServiceKeychain::Private {
    QByteArray address;
    std::shared_ptr<KeychainCancel> cancel;
    GDBusConnection* connection = nullptr;
    QByteArray session;   // our "plain" session on `connection`
    // Signals of the calls made here are dispatched to this context, which
    // only this thread runs, never the application's main loop.
    GMainContext* context = g_main_context_new();

    // What the service is known to hold, so that a read or a write need not
    // search first (a session commit writes a dozen keys in a row): the items
    // of a key, keys that have none, and the default collection. Items that
    // someone else creates or deletes clear what is known (the collection's
    // signals tell); a call that fails on a remembered item forgets it and
    // runs the way it would without any memory.
    std::map<QString, std::vector<QByteArray>> itemsOfKey;
    std::set<QString> keysWithout;
    QByteArray collection;
    // Items this connection created or deleted itself: their signals say nothing new.
    std::set<QByteArray> ownChanges;
    guint createdSignal = 0;
    guint deletedSignal = 0;
    // The D-Bus error name of the last failed call; empty after a success.
    QByteArray lastErrorName;

    // Whether the last call failed because a remembered object is gone or
    // locked since, which the way without memory (a search, an unlock) mends.
    bool lastCallHitStaleMemory() const
    {
        for (const char* name : {"org.freedesktop.Secret.Error.NoSuchObject", "org.freedesktop.Secret.Error.IsLocked",
                                 "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod"})
            if (lastErrorName == name)
                return true;
        return false;
    }

    ~Private()
    {
        unwatch();
        if (connection && !session.isEmpty() && !g_dbus_connection_is_closed(connection)) {
            GVariant* closed = g_dbus_connection_call_sync(connection, kSecretsName, session.constData(),
                                                           "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                                                           G_DBUS_CALL_FLAGS_NONE, kOwnerCheckTimeoutMs, nullptr, nullptr);
            if (closed)
                g_variant_unref(closed);
        }
        g_clear_object(&connection);
        g_main_context_unref(context);
    }

    GCancellable* cancellable() const { return static_cast<GCancellable*>(cancel->handle()); }

    // One method call of the service; `reply` gets the answer of `replyType`.
    KeychainStatus call(const char* path, const char* interface, const char* method, GVariant* parameters,
                        const char* replyType, GVariant** reply)
    {
        ErrorHolder error;
        GVariant* answer = g_dbus_connection_call_sync(connection, kSecretsName, path, interface, method, parameters,
                                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, cancellable(), error.out());
        lastErrorName.clear();
        if (!answer) {
            if (gchar* name = error.error ? g_dbus_error_get_remote_error(error.error) : nullptr) {
                lastErrorName = name;
                g_free(name);
            }
            KeychainStatus status = statusOf(error.error);
            // A locked collection is its own case: the caller may unlock it,
            // and the user must not read it as a missing item or a network fault.
            if (lastErrorName == "org.freedesktop.Secret.Error.IsLocked")
                status.code = kKeychainLocked;
            return status;
        }
        if (reply)
            *reply = answer;
        else
            g_variant_unref(answer);
        return {};
    }

    void forgetAll()
    {
        itemsOfKey.clear();
        keysWithout.clear();
        collection.clear();
    }

    static void onItemSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<Private*>(data);
        const gchar* item = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)")))
            g_variant_get(parameters, "(&o)", &item);
        if (item && self->ownChanges.erase(QByteArray(item)) > 0)
            return;
        self->forgetAll();
    }

    // Listens for items created and deleted in any collection, on this
    // thread's context (dispatched when a call runs).
    void watch()
    {
        createdSignal = g_dbus_connection_signal_subscribe(connection, kSecretsName, kCollectionInterface, "ItemCreated",
                                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onItemSignal,
                                                           this, nullptr);
        deletedSignal = g_dbus_connection_signal_subscribe(connection, kSecretsName, kCollectionInterface, "ItemDeleted",
                                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onItemSignal,
                                                           this, nullptr);
    }

    void unwatch()
    {
        if (connection) {
            if (createdSignal)
                g_dbus_connection_signal_unsubscribe(connection, createdSignal);
            if (deletedSignal)
                g_dbus_connection_signal_unsubscribe(connection, deletedSignal);
        }
        createdSignal = deletedSignal = 0;
    }

    // Runs what arrived for this thread's context (the item signals above).
    void dispatchSignals()
    {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Knowing that a key has no item is only as good as the signals seen so
    // far: a round trip to the bus first lets every signal sent before it
    // arrive (the bus keeps the order), a tenth of the cost of a search.
    bool stillWithout(const QString& key)
    {
        if (!keysWithout.count(key))
            return false;
        ErrorHolder error;
        GVariant* id = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                   G_DBUS_CALL_FLAGS_NONE, kOwnerCheckTimeoutMs, cancellable(),
                                                   error.out());
        if (!id) {
            forgetAll();
            return false;
        }
        g_variant_unref(id);
        dispatchSignals();
        return keysWithout.count(key) > 0;
    }

    void remember(const QString& key, std::vector<QByteArray> paths)
    {
        keysWithout.erase(key);
        if (paths.empty()) {
            itemsOfKey.erase(key);
            keysWithout.insert(key);
        } else {
            itemsOfKey[key] = std::move(paths);
        }
    }

    void forget(const QString& key)
    {
        itemsOfKey.erase(key);
        keysWithout.erase(key);
    }

    // The connection with its session open, reconnecting after the bus connection was lost.
    KeychainStatus ensureSession()
    {
        if (connection && g_dbus_connection_is_closed(connection)) {
            unwatch();
            g_clear_object(&connection);
            session.clear();
            forgetAll();
            ownChanges.clear();
        }
        if (!connection) {
            ErrorHolder error;
            connection = connectTo(address, cancellable(), error.out());
            if (!connection)
                return statusOf(error.error);
        }
        if (!createdSignal)
            watch();
        dispatchSignals();
        if (!session.isEmpty())
            return {};
        VariantHolder opened;
        if (KeychainStatus status = call(kSecretsPath, kServiceInterface, "OpenSession",
                                         g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", &opened.value);
            !status.ok())
            return status;
        const gchar* path = nullptr;
        g_variant_get_child(opened.value, 1, "&o", &path);
        session = path;
        return {};
    }

    // Shows the prompt at `path` (nothing to do for "/") and waits until the
    // user answers it; `result` gets its result unless it was dismissed.
    KeychainStatus prompt(const QByteArray& path, GVariant** result, bool& dismissed)
    {
        dismissed = false;
        if (path == kNoObject)
            return {};
        PromptState state;
        state.context = context;
        const guint subscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, kPromptInterface, "Completed", path.constData(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            onPromptCompleted, &state, nullptr);
        const gulong closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(onConnectionClosed), &state);
        const gulong cancelHandler = g_cancellable_connect(cancellable(), G_CALLBACK(wakeContext), context, nullptr);
        KeychainStatus status = call(path.constData(), kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr, nullptr);
        while (status.ok() && !state.done && !state.closed && !g_cancellable_is_cancelled(cancellable()))
            g_main_context_iteration(context, TRUE);
        g_cancellable_disconnect(cancellable(), cancelHandler);
        g_signal_handler_disconnect(connection, closedHandler);
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (!status.ok()) {
            if (state.result)
                g_variant_unref(state.result);
            return status;
        }
        if (!state.done)
            return KeychainStatus{kKeychainUserCanceled, {}};
        dismissed = state.dismissed;
        if (result && !dismissed)
            *result = state.result;
        else if (state.result)
            g_variant_unref(state.result);
        return {};
    }

    // The key's items, locked ones unlocked first (which may ask the user).
    // A prompt that leaves them locked is a cancelled operation.
    KeychainStatus search(const QString& key, std::vector<QByteArray>& paths)
    {
        paths.clear();
        if (KeychainStatus opened = ensureSession(); !opened.ok())
            return opened;
        VariantHolder found;
        if (KeychainStatus status =
                call(kSecretsPath, kServiceInterface, "SearchItems", g_variant_new("(@a{ss})", keyAttributes(key)), "(aoao)",
                     &found.value);
            !status.ok())
            return status;
        VariantHolder unlocked(g_variant_get_child_value(found.value, 0));
        VariantHolder locked(g_variant_get_child_value(found.value, 1));
        paths = pathsOf(unlocked.value);
        const std::vector<QByteArray> lockedPaths = pathsOf(locked.value);
        if (lockedPaths.empty())
            return {};

        std::vector<QByteArray> unlockedNow;
        bool dismissed = false;
        if (KeychainStatus status = unlock(lockedPaths, unlockedNow, dismissed); !status.ok())
            return status;
        if (dismissed || unlockedNow.size() < lockedPaths.size())
            return KeychainStatus{kKeychainUserCanceled, {}};
        paths.insert(paths.end(), lockedPaths.begin(), lockedPaths.end());
        return {};
    }

    // Asks the service to unlock `objects` (the user may be prompted, once):
    // `unlockedNow` gets those it unlocked, `dismissed` whether the user
    // refused.
    KeychainStatus unlock(const std::vector<QByteArray>& objects, std::vector<QByteArray>& unlockedNow, bool& dismissed)
    {
        VariantHolder answer;
        if (KeychainStatus status = call(kSecretsPath, kServiceInterface, "Unlock", g_variant_new("(@ao)", pathList(objects)),
                                         "(aoo)", &answer.value);
            !status.ok())
            return status;
        VariantHolder opened(g_variant_get_child_value(answer.value, 0));
        unlockedNow = pathsOf(opened.value);
        const gchar* promptPath = nullptr;
        g_variant_get_child(answer.value, 1, "&o", &promptPath);
        VariantHolder prompted;
        if (KeychainStatus status = prompt(promptPath, &prompted.value, dismissed); !status.ok())
            return status;
        if (prompted.value && g_variant_is_of_type(prompted.value, G_VARIANT_TYPE("ao"))) {
            const std::vector<QByteArray> more = pathsOf(prompted.value);
            unlockedNow.insert(unlockedNow.end(), more.begin(), more.end());
        }
        return {};
    }

    // The collection items are created in, unlocked; locked when it stays so.
    KeychainStatus unlockCollection()
    {
        std::vector<QByteArray> unlockedNow;
        bool dismissed = false;
        if (KeychainStatus status = unlock({collection}, unlockedNow, dismissed); !status.ok())
            return status;
        if (dismissed)
            return KeychainStatus{kKeychainUserCanceled, QStringLiteral("The keyring's unlock was refused")};
        if (unlockedNow.empty())
            return KeychainStatus{kKeychainLocked, QStringLiteral("The keyring stays locked")};
        return {};
    }

    // As `search`, item-not-found when the key has no item.
    KeychainStatus itemsOf(const QString& key, std::vector<QByteArray>& paths)
    {
        if (KeychainStatus searched = search(key, paths); !searched.ok()) {
            forget(key);
            return searched;
        }
        remember(key, paths);
        return paths.empty() ? KeychainStatus::itemNotFound() : KeychainStatus{};
    }

    // The key's items as far as they are known: `known` is false when a
    // search is needed; item-not-found when the key is known to have none.
    KeychainStatus knownItemsOf(const QString& key, std::vector<QByteArray>& paths, bool& known)
    {
        known = false;
        paths.clear();
        if (KeychainStatus opened = ensureSession(); !opened.ok())
            return opened;
        if (const auto it = itemsOfKey.find(key); it != itemsOfKey.end()) {
            paths = it->second;
            known = true;
            return {};
        }
        if (stillWithout(key)) {
            known = true;
            return KeychainStatus::itemNotFound();
        }
        return {};
    }

    KeychainStatus setSecrets(const std::vector<QByteArray>& paths, const QByteArray& data)
    {
        for (const QByteArray& path : paths) {
            if (KeychainStatus status = call(path.constData(), kItemInterface, "SetSecret",
                                             g_variant_new("(@(oayays))", secret(data)), nullptr, nullptr);
                !status.ok())
                return status;
        }
        return {};
    }

    KeychainStatus deleteItems(const std::vector<QByteArray>& paths)
    {
        for (const QByteArray& path : paths) {
            VariantHolder answer;
            if (KeychainStatus status = call(path.constData(), kItemInterface, "Delete", nullptr, "(o)", &answer.value);
                !status.ok())
                return status;
            ownChanges.insert(path);
            const gchar* promptPath = nullptr;
            g_variant_get(answer.value, "(&o)", &promptPath);
            bool dismissed = false;
            if (KeychainStatus status = prompt(promptPath, nullptr, dismissed); !status.ok())
                return status;
            if (dismissed)
                return KeychainStatus{kKeychainUserCanceled, {}};
        }
        return {};
    }

    // The secret struct (oayays) of a "plain" session.
    GVariant* secret(const QByteArray& data) const
    {
        return g_variant_new("(o@ay@ays)", session.constData(), bytes({}), bytes(data), "text/plain");
    }
};

namespace {

// Runs one keychain call with the keychain's own main context as the
// thread's default, and dispatches what the call left queued on it.
class CallScope {
public:
    explicit CallScope(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
    ~CallScope()
    {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

private:
    GMainContext* context_;
};

}  // namespace

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::open(const QString& busAddress,
                                                                   std::shared_ptr<KeychainCancel> cancel)
{
    auto d = std::make_unique<Private>();
    d->cancel = std::move(cancel);
    CallScope scope(d->context);
    if (busAddress.isEmpty()) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, d->cancellable(), nullptr);
        if (!address)
            return nullptr;
        d->address = address;
        g_free(address);
    } else {
        d->address = busAddress.toUtf8();
    }
    d->connection = connectTo(d->address, d->cancellable(), nullptr);
    if (!d->connection || !nameAnswers(d->connection, d->cancellable()))
        return nullptr;
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(d)));
}

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Private> d) : d_(std::move(d)) {}

SecretServiceKeychain::~SecretServiceKeychain()
{
    CallScope scope(d_->context);
    d_.reset();
}

KeychainLookup SecretServiceKeychain::find(const QString& key)
{
    CallScope scope(d_->context);
    std::vector<QByteArray> paths;
    bool known = false;
    if (KeychainStatus found = d_->knownItemsOf(key, paths, known); !found.ok())
        return {found, {}};
    VariantHolder answer;
    KeychainStatus status;
    if (known) {
        status = d_->call(paths.front().constData(), kItemInterface, "GetSecret",
                          g_variant_new("(o)", d_->session.constData()), "((oayays))", &answer.value);
        if (!status.ok()) {
            d_->forget(key);
            if (!d_->lastCallHitStaleMemory())
                return {status, {}};
        }
    }
    // Not known, or gone or locked since: the full way.
    if (!known || !status.ok()) {
        if (KeychainStatus found = d_->itemsOf(key, paths); !found.ok())
            return {found, {}};
        status = d_->call(paths.front().constData(), kItemInterface, "GetSecret",
                          g_variant_new("(o)", d_->session.constData()), "((oayays))", &answer.value);
    }
    if (!status.ok())
        return {status, {}};
    VariantHolder secret(g_variant_get_child_value(answer.value, 0));
    VariantHolder value(g_variant_get_child_value(secret.value, 2));
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value.value, &length, 1));
    return {{}, QByteArray(data, qsizetype(length))};
}

KeychainStatus SecretServiceKeychain::replace(const QString& key, const QByteArray& data)
{
    CallScope scope(d_->context);
    std::vector<QByteArray> paths;
    bool known = false;
    if (KeychainStatus found = d_->knownItemsOf(key, paths, known); !found.ok())
        return found;
    if (known) {
        const KeychainStatus status = d_->setSecrets(paths, data);
        if (status.ok())
            return {};
        d_->forget(key);
        if (!d_->lastCallHitStaleMemory())
            return status;
    }
    // Not known, or gone or locked since: the full way.
    if (KeychainStatus found = d_->itemsOf(key, paths); !found.ok())
        return found;
    return d_->setSecrets(paths, data);
}

KeychainStatus SecretServiceKeychain::add(const QString& key, const QByteArray& data, const QString& label)
{
    CallScope scope(d_->context);
    if (KeychainStatus opened = d_->ensureSession(); !opened.ok())
        return opened;
    d_->forget(key);
    const bool rememberedCollection = !d_->collection.isEmpty();
    if (!rememberedCollection) {
        VariantHolder alias;
        if (KeychainStatus status = d_->call(kSecretsPath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                                             "(o)", &alias.value);
            !status.ok())
            return status;
        const gchar* aliasPath = nullptr;
        g_variant_get_child(alias.value, 0, "&o", &aliasPath);
        d_->collection = g_strcmp0(aliasPath, kNoObject) == 0 ? QByteArray(kDefaultCollectionPath) : QByteArray(aliasPath);
    }

    const auto create = [&](VariantHolder& created) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string(label.toUtf8().constData()));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", keyAttributes(key));
        return d_->call(d_->collection.constData(), kCollectionInterface, "CreateItem",
                        g_variant_new("(a{sv}@(oayays)b)", &properties, d_->secret(data), FALSE), "(oo)",
                        &created.value);
    };
    VariantHolder created;
    KeychainStatus status = create(created);
    if (!status.ok() && rememberedCollection && d_->lastCallHitStaleMemory()) {
        // The default collection may have changed since it was read.
        d_->collection.clear();
        return add(key, data, label);
    }
    if (status.code == kKeychainLocked) {
        // Some services refuse to create in a locked collection instead of
        // prompting: ask to unlock it, once, and create again.
        if (KeychainStatus unlocked = d_->unlockCollection(); !unlocked.ok())
            return unlocked;
        status = create(created);
    }
    if (!status.ok())
        return status;
    const gchar* item = nullptr;
    const gchar* promptPath = nullptr;
    g_variant_get(created.value, "(&o&o)", &item, &promptPath);
    if (g_strcmp0(item, kNoObject) != 0) {
        d_->ownChanges.insert(QByteArray(item));
        d_->remember(key, {QByteArray(item)});
        return {};
    }
    // The collection was locked: the service asks the user first.
    VariantHolder prompted;
    bool dismissed = false;
    if (KeychainStatus asked = d_->prompt(promptPath, &prompted.value, dismissed); !asked.ok())
        return asked;
    if (dismissed || !prompted.value || !g_variant_is_of_type(prompted.value, G_VARIANT_TYPE_OBJECT_PATH)
        || g_strcmp0(g_variant_get_string(prompted.value, nullptr), kNoObject) == 0)
        return KeychainStatus{kKeychainUserCanceled, {}};
    const QByteArray madeAfterPrompt(g_variant_get_string(prompted.value, nullptr));
    d_->ownChanges.insert(madeAfterPrompt);
    d_->remember(key, {madeAfterPrompt});
    return {};
}

KeychainStatus SecretServiceKeychain::remove(const QString& key)
{
    CallScope scope(d_->context);
    std::vector<QByteArray> paths;
    bool known = false;
    if (KeychainStatus found = d_->knownItemsOf(key, paths, known); !found.ok())
        return found;
    if (known) {
        const KeychainStatus status = d_->deleteItems(paths);
        d_->forget(key);
        if (status.ok()) {
            d_->remember(key, {});
            return {};
        }
        if (!d_->lastCallHitStaleMemory())
            return status;
    }
    // Not known, or gone or locked since: the full way.
    if (KeychainStatus found = d_->itemsOf(key, paths); !found.ok())
        return found;
    const KeychainStatus status = d_->deleteItems(paths);
    d_->forget(key);
    if (status.ok())
        d_->remember(key, {});
    return status;
}

}  // namespace tarnwick_macos
