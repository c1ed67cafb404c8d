#include "secret_service_double.h"

#include <QDBusMetaType>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace session_double {

namespace {

const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kCollectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kNoObject = QStringLiteral("/");

const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kNotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
const QString kIsLocked = QStringLiteral("org.freedesktop.Secret.Error.IsLocked");
const QString kNoSession = QStringLiteral("org.freedesktop.Secret.Error.NoSession");

constexpr QDBusConnection::RegisterOptions kExportAll = QDBusConnection::ExportAllContents;

qulonglong now()
{
    return qulonglong(QDateTime::currentSecsSinceEpoch());
}

StringMap attributesOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<StringMap>(value.value<QDBusArgument>());
    return value.value<StringMap>();
}

// Takes the object out of its map; it is deleted once the call that ended it has been answered.
template <typename T>
void retire(std::map<QString, std::unique_ptr<T>>& objects, const QString& path, QDBusConnection& connection)
{
    const auto it = objects.find(path);
    if (it == objects.end())
        return;
    connection.unregisterObject(path);
    it->second.release()->deleteLater();
    objects.erase(it);
}

}  // namespace

// --- SecretObject ---------------------------------------------------------

bool SecretObject::refused() const
{
    // Every method asks this first: it is where the calls are noted.
    service_->noteCall(message().member());
    if (!service_->refusing())
        return false;
    return fail(kAccessDenied, QStringLiteral("The secret store refused access"));
}

bool SecretObject::fail(const QString& name, const QString& text) const
{
    sendErrorReply(name, text);
    return true;
}

void SecretObject::answer(const QVariantList& outputs) const
{
    if (isDelayedReply())
        return;
    setDelayedReply(true);
    connection().send(message().createReply(outputs));
}

// --- SecretItem -----------------------------------------------------------

SecretItem::SecretItem(SecretServiceDouble* service, QString path, QString label, StringMap attributes, QByteArray secret)
    : SecretObject(service), path_(std::move(path)), label_(std::move(label)), attributes_(std::move(attributes)),
      secret_(std::move(secret)), created_(now()), modified_(created_)
{
}

bool SecretItem::locked() const
{
    return service_->locked();
}

void SecretItem::setAttributes(const StringMap& attributes)
{
    attributes_ = attributes;
    modified_ = now();
}

void SecretItem::setLabel(const QString& label)
{
    label_ = label;
    modified_ = now();
}

bool SecretItem::matches(const StringMap& wanted) const
{
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (attributes_.value(it.key(), QString()) != it.value() || !attributes_.contains(it.key()))
            return false;
    return true;
}

QJsonObject SecretItem::describe() const
{
    QJsonObject attributes;
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it)
        attributes.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("path"), path_},
                       {QStringLiteral("label"), label_},
                       {QStringLiteral("attributes"), attributes},
                       {QStringLiteral("secret"), QString::fromLatin1(secret_.toBase64())},
                       {QStringLiteral("locked"), locked()}};
}

QDBusObjectPath SecretItem::Delete()
{
    if (refused() || (locked() && fail(kIsLocked, QStringLiteral("The item is locked"))))
        return {};
    service_->removeItem(this);
    return QDBusObjectPath(kNoObject);
}

SecretValue SecretItem::GetSecret(const QDBusObjectPath& session)
{
    if (refused() || (locked() && fail(kIsLocked, QStringLiteral("The item is locked"))))
        return {};
    if (!service_->hasSession(session) && fail(kNoSession, QStringLiteral("No such session")))
        return {};
    return SecretValue{session, QByteArray(), secret_, QStringLiteral("text/plain")};
}

void SecretItem::SetSecret(const SecretValue& secret)
{
    if (refused() || (locked() && fail(kIsLocked, QStringLiteral("The item is locked"))))
        return;
    if (!service_->hasSession(secret.session) && fail(kNoSession, QStringLiteral("No such session")))
        return;
    secret_ = secret.value;
    modified_ = now();
}

// --- SecretCollection -----------------------------------------------------

ObjectPathList SecretCollection::items() const
{
    ObjectPathList out;
    for (const SecretItem* item : service_->items())
        out.append(QDBusObjectPath(item->path()));
    return out;
}

bool SecretCollection::locked() const
{
    return service_->locked();
}

QDBusObjectPath SecretCollection::Delete()
{
    if (!refused())
        fail(kNotSupported, QStringLiteral("The default collection cannot be deleted"));
    return {};
}

ObjectPathList SecretCollection::SearchItems(const StringMap& attributes)
{
    if (refused())
        return {};
    return service_->search(attributes);
}

void SecretCollection::CreateItem(const QVariantMap& properties, const SecretValue& secret, bool replace)
{
    if (refused() || (locked() && fail(kIsLocked, QStringLiteral("The collection is locked"))))
        return;
    if (!service_->hasSession(secret.session) && fail(kNoSession, QStringLiteral("No such session")))
        return;
    const auto created = [this](const QString& path) {
        answer({QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(QDBusObjectPath(kNoObject))});
    };
    const QString label = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label")).toString();
    const StringMap attributes = attributesOf(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
    if (replace) {
        for (SecretItem* item : service_->items()) {
            if (item->attributes() == attributes) {
                item->setLabel(label);
                item->SetSecret(secret);
                emit ItemChanged(QDBusObjectPath(item->path()));
                created(item->path());
                return;
            }
        }
    }
    SecretItem* item = service_->addItem(label, attributes, secret.value);
    emit ItemCreated(QDBusObjectPath(item->path()));
    created(item->path());
}

// --- SecretSession and SecretPrompt ---------------------------------------

void SecretSession::Close()
{
    service_->closeSession(path_);
}

void SecretPrompt::Prompt(const QString&)
{
    if (!refused())
        service_->promptShown(this);
}

void SecretPrompt::Dismiss()
{
    if (!refused())
        finish(true);
}

void SecretPrompt::finish(bool dismissed)
{
    // The answer to Prompt() goes out first; the client waits for this signal after it.
    QTimer::singleShot(0, this, [this, dismissed] {
        if (!dismissed)
            service_->setLocked(false);
        // Sent as a message of our own: QtDBus's relay of the declared
        // signal never reached the clients.
        QDBusMessage completed = QDBusMessage::createSignal(path_, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                            QStringLiteral("Completed"));
        completed << dismissed
                  << QVariant::fromValue(dismissed ? QDBusVariant(QString()) : QDBusVariant(QVariant::fromValue(objects_)));
        service_->connection().send(completed);
        service_->promptDone(this);
    });
}

// --- SecretServiceObject --------------------------------------------------

ObjectPathList SecretServiceObject::collections() const
{
    return {QDBusObjectPath(kCollectionPath)};
}

void SecretServiceObject::OpenSession(const QString& algorithm, const QDBusVariant&)
{
    if (refused())
        return;
    if (algorithm != QLatin1String("plain") && fail(kNotSupported, QStringLiteral("Only plain sessions are offered")))
        return;
    answer({QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(service_->openSession()))});
}

void SecretServiceObject::CreateCollection(const QVariantMap&, const QString&)
{
    if (!refused())
        fail(kNotSupported, QStringLiteral("Only the default collection exists"));
}

void SecretServiceObject::SearchItems(const StringMap& attributes)
{
    if (refused())
        return;
    const ObjectPathList found = service_->search(attributes);
    const bool locked = service_->locked();
    answer({QVariant::fromValue(locked ? ObjectPathList() : found), QVariant::fromValue(locked ? found : ObjectPathList())});
}

void SecretServiceObject::Unlock(const ObjectPathList& objects)
{
    if (refused())
        return;
    if (!service_->locked()) {
        answer({QVariant::fromValue(objects), QVariant::fromValue(QDBusObjectPath(kNoObject))});
        return;
    }
    answer({QVariant::fromValue(ObjectPathList()), QVariant::fromValue(QDBusObjectPath(service_->newPrompt(objects)))});
}

void SecretServiceObject::Lock(const ObjectPathList& objects)
{
    if (refused())
        return;
    service_->setLocked(true);
    answer({QVariant::fromValue(objects), QVariant::fromValue(QDBusObjectPath(kNoObject))});
}

SecretsByItem SecretServiceObject::GetSecrets(const ObjectPathList& items, const QDBusObjectPath& session)
{
    if (refused())
        return {};
    if (!service_->hasSession(session) && fail(kNoSession, QStringLiteral("No such session")))
        return {};
    SecretsByItem out;
    for (const QDBusObjectPath& path : items) {
        const SecretItem* item = service_->itemAt(path.path());
        if (item && !item->locked())   // locked items are left out, as the real services do
            out.insert(path, SecretValue{session, QByteArray(), item->secret(), QStringLiteral("text/plain")});
    }
    return out;
}

QDBusObjectPath SecretServiceObject::ReadAlias(const QString& name)
{
    if (refused())
        return {};
    return QDBusObjectPath(name == QLatin1String("default") ? kCollectionPath : kNoObject);
}

void SecretServiceObject::SetAlias(const QString&, const QDBusObjectPath&)
{
    if (!refused())
        fail(kNotSupported, QStringLiteral("Aliases are fixed"));
}

// --- SecretServiceDouble --------------------------------------------------

SecretServiceDouble::SecretServiceDouble(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), service_(std::make_unique<SecretServiceObject>(this)),
      collection_(std::make_unique<SecretCollection>(this))
{
    registerSecretTypes();
    connection_.registerObject(kServicePath, service_.get(), kExportAll);
    connection_.registerObject(kCollectionPath, collection_.get(), kExportAll);
}

SecretServiceDouble::~SecretServiceDouble()
{
    setOnBus(false);
}

bool SecretServiceDouble::setOnBus(bool on)
{
    if (on == onBus_)
        return true;
    const QString name = QString::fromLatin1(kSecretsName);
    const bool done = on ? connection_.registerService(name) : connection_.unregisterService(name);
    if (done)
        onBus_ = on;
    return done;
}

void SecretServiceDouble::setLocked(bool locked)
{
    locked_ = locked;
}

QString SecretServiceDouble::collectionPath() const
{
    return kCollectionPath;
}

std::vector<SecretItem*> SecretServiceDouble::items() const
{
    std::vector<SecretItem*> out;
    for (const auto& [path, item] : items_)
        out.push_back(item.get());
    return out;
}

SecretItem* SecretServiceDouble::itemAt(const QString& path) const
{
    const auto it = items_.find(path);
    return it == items_.end() ? nullptr : it->second.get();
}

ObjectPathList SecretServiceDouble::search(const StringMap& attributes) const
{
    ObjectPathList out;
    for (const auto& [path, item] : items_)
        if (item->matches(attributes))
            out.append(QDBusObjectPath(path));
    return out;
}

SecretItem* SecretServiceDouble::addItem(const QString& label, const StringMap& attributes, const QByteArray& secret)
{
    const QString path = kCollectionPath + QLatin1Char('/') + QString::number(nextItem_++);
    auto item = std::make_unique<SecretItem>(this, path, label, attributes, secret);
    SecretItem* raw = item.get();
    items_.emplace(path, std::move(item));
    connection_.registerObject(path, raw, kExportAll);
    return raw;
}

void SecretServiceDouble::removeItem(SecretItem* item)
{
    const QString path = item->path();
    retire(items_, path, connection_);
    emit collection_->ItemDeleted(QDBusObjectPath(path));
}

QString SecretServiceDouble::openSession()
{
    const QString path = kServicePath + QStringLiteral("/session/") + QString::number(nextSession_++);
    auto session = std::make_unique<SecretSession>(this, path);
    connection_.registerObject(path, session.get(), kExportAll);
    sessions_.emplace(path, std::move(session));
    return path;
}

bool SecretServiceDouble::hasSession(const QDBusObjectPath& session) const
{
    return sessions_.count(session.path()) > 0;
}

void SecretServiceDouble::closeSession(const QString& path)
{
    retire(sessions_, path, connection_);
}

QString SecretServiceDouble::newPrompt(const ObjectPathList& objects)
{
    const QString path = kServicePath + QStringLiteral("/prompt/") + QString::number(nextPrompt_++);
    auto prompt = std::make_unique<SecretPrompt>(this, path, objects);
    connection_.registerObject(path, prompt.get(), kExportAll);
    prompts_.emplace(path, std::move(prompt));
    return path;
}

void SecretServiceDouble::promptShown(SecretPrompt* prompt)
{
    switch (promptAnswer_) {
    case PromptAnswer::dismiss:
        prompt->finish(true);
        break;
    case PromptAnswer::accept:
        prompt->finish(false);
        break;
    case PromptAnswer::hold:
        held_.push_back(prompt);
        break;
    }
}

void SecretServiceDouble::promptDone(SecretPrompt* prompt)
{
    std::erase(held_, prompt);
    retire(prompts_, prompt->path(), connection_);
}

void SecretServiceDouble::setPromptAnswer(PromptAnswer answer)
{
    promptAnswer_ = answer;
    if (answer == PromptAnswer::hold)
        return;
    const std::vector<SecretPrompt*> held = std::exchange(held_, {});
    for (SecretPrompt* prompt : held)
        prompt->finish(answer == PromptAnswer::dismiss);
}

void SecretServiceDouble::addCommands(ControlChannel& control)
{
    control.addService(QStringLiteral("secrets"),
                       [this](const QStringList& words, const QString& rest) { return command(words, rest); });
}

QJsonObject SecretServiceDouble::command(const QStringList& words, const QString& rest)
{
    const QString verb = words.value(0);
    const QString arg = words.value(1);
    const auto onOff = [&arg](bool& flag) {
        if (arg != QLatin1String("on") && arg != QLatin1String("off"))
            return failAnswer(QStringLiteral("expected on or off"));
        flag = arg == QLatin1String("on");
        return okAnswer();
    };
    if (verb == QLatin1String("on") || verb == QLatin1String("off")) {
        if (!setOnBus(verb == QLatin1String("on")))
            return failAnswer(QStringLiteral("cannot change the name: ") + connection_.lastError().message());
        return okAnswer();
    }
    if (verb == QLatin1String("refuse"))
        return onOff(refusing_);
    if (verb == QLatin1String("locked"))
        return onOff(locked_);
    if (verb == QLatin1String("prompt")) {
        static const std::map<QString, PromptAnswer> answers{{QStringLiteral("dismiss"), PromptAnswer::dismiss},
                                                             {QStringLiteral("accept"), PromptAnswer::accept},
                                                             {QStringLiteral("hold"), PromptAnswer::hold}};
        const auto it = answers.find(arg);
        if (it == answers.end())
            return failAnswer(QStringLiteral("expected dismiss, accept or hold"));
        const int held = int(held_.size());
        setPromptAnswer(it->second);
        return okAnswer({{QStringLiteral("held"), held}});
    }
    if (verb == QLatin1String("items")) {
        QJsonArray list;
        for (const SecretItem* item : items())
            list.append(item->describe());
        return okAnswer({{QStringLiteral("items"), list}});
    }
    if (verb == QLatin1String("put")) {
        const QJsonObject spec = QJsonDocument::fromJson(rest.toUtf8()).object();
        StringMap attributes;
        const QJsonObject given = spec.value(QStringLiteral("attributes")).toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            attributes.insert(it.key(), it.value().toString());
        const SecretItem* item = addItem(spec.value(QStringLiteral("label")).toString(), attributes,
                                         QByteArray::fromBase64(spec.value(QStringLiteral("secret")).toString().toLatin1()));
        // As another program's item: the collection says so, as for one created over the bus.
        emit collection_->ItemCreated(QDBusObjectPath(item->path()));
        // The signal is only queued on this connection so far. One round trip
        // to the bus on the same connection puts it on the bus before the
        // answer goes out: a client told "done" and then asking the bus
        // anything sees the signal first, as with a real service whose
        // CreateItem call returns after its signal.
        connection_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        return okAnswer({{QStringLiteral("path"), item->path()}});
    }
    if (verb == QLatin1String("calls")) {
        const QStringList calls = std::exchange(calls_, {});
        return okAnswer({{QStringLiteral("calls"), QJsonArray::fromStringList(calls)}});
    }
    return failAnswer(QStringLiteral("unknown secrets command ") + verb);
}

}  // namespace session_double
