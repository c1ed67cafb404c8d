// A Secret Service stand-in on the private bus: one default collection
// ("login") held in memory, "plain" sessions only, and switches that make it
// refuse every call, stay locked, or hold an unlock prompt open until told.
//
// It answers the calls a client library makes to find, read, write, create
// and delete items; anything else answers NotSupported. Control words, after
// "secrets" on the control line:
//   on | off                     own or release "org.freedesktop.secrets"
//   refuse on|off                answer every call with AccessDenied
//   locked on|off                lock or unlock the collection and its items
//   prompt dismiss|accept|hold   how an unlock prompt ends; a prompt that is
//                                held ends when this is set to dismiss or accept
//   items                        every item: path, label, attributes, secret (base64), locked
//   put {"label":..,"attributes":{..},"secret":"<base64>"}   adds an item, as another program would
//   calls                        the methods called since the last "calls", in order
#pragma once

#include "control_channel.h"
#include "secret_types.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

namespace session_double {

inline constexpr char kSecretsName[] = "org.freedesktop.secrets";

class SecretServiceDouble;

// An exported object of the double; its calls can be refused.
class SecretObject : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit SecretObject(SecretServiceDouble* service) : service_(service) {}

protected:
    // True (with the error sent) when the double refuses every call.
    bool refused() const;
    // Sends an error answer; always true, for "if (...) return fail(...)".
    bool fail(const QString& name, const QString& text) const;
    // Answers a call with several outputs, unless an error went already.
    // QtDBus does not route calls to slots with reference (output)
    // parameters, so such methods are slots with inputs only that answer here.
    void answer(const QVariantList& outputs) const;

    SecretServiceDouble* service_;
};

class SecretItem : public SecretObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Item")
    Q_PROPERTY(bool Locked READ locked)
    Q_PROPERTY(session_double::StringMap Attributes READ attributes WRITE setAttributes)
    Q_PROPERTY(QString Label READ label WRITE setLabel)
    Q_PROPERTY(qulonglong Created READ created)
    Q_PROPERTY(qulonglong Modified READ modified)
public:
    SecretItem(SecretServiceDouble* service, QString path, QString label, StringMap attributes, QByteArray secret);

    const QString& path() const { return path_; }
    bool locked() const;
    StringMap attributes() const { return attributes_; }
    void setAttributes(const StringMap& attributes);
    QString label() const { return label_; }
    void setLabel(const QString& label);
    qulonglong created() const { return created_; }
    qulonglong modified() const { return modified_; }
    const QByteArray& secret() const { return secret_; }
    bool matches(const StringMap& wanted) const;
    QJsonObject describe() const;

public Q_SLOTS:
    QDBusObjectPath Delete();
    session_double::SecretValue GetSecret(const QDBusObjectPath& session);
    void SetSecret(const session_double::SecretValue& secret);

private:
    QString path_;
    QString label_;
    StringMap attributes_;
    QByteArray secret_;
    qulonglong created_;
    qulonglong modified_;
};

class SecretCollection : public SecretObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Collection")
    Q_PROPERTY(session_double::ObjectPathList Items READ items)
    Q_PROPERTY(QString Label READ label)
    Q_PROPERTY(bool Locked READ locked)
    Q_PROPERTY(qulonglong Created READ created)
    Q_PROPERTY(qulonglong Modified READ modified)
public:
    using SecretObject::SecretObject;

    ObjectPathList items() const;
    QString label() const { return QStringLiteral("Login"); }
    bool locked() const;
    qulonglong created() const { return 0; }
    qulonglong modified() const { return 0; }

public Q_SLOTS:
    QDBusObjectPath Delete();
    session_double::ObjectPathList SearchItems(const session_double::StringMap& attributes);
    void CreateItem(const QVariantMap& properties, const session_double::SecretValue& secret, bool replace);

Q_SIGNALS:
    void ItemCreated(const QDBusObjectPath& item);
    void ItemDeleted(const QDBusObjectPath& item);
    void ItemChanged(const QDBusObjectPath& item);
};

class SecretSession : public SecretObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Session")
public:
    SecretSession(SecretServiceDouble* service, QString path) : SecretObject(service), path_(std::move(path)) {}
    const QString& path() const { return path_; }

public Q_SLOTS:
    void Close();

private:
    QString path_;
};

class SecretPrompt : public SecretObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Prompt")
public:
    SecretPrompt(SecretServiceDouble* service, QString path, ObjectPathList objects)
        : SecretObject(service), path_(std::move(path)), objects_(std::move(objects))
    {
    }
    const QString& path() const { return path_; }
    // Ends the prompt: dismissed, or accepted with the collection unlocked.
    void finish(bool dismissed);

public Q_SLOTS:
    void Prompt(const QString& windowId);
    void Dismiss();

Q_SIGNALS:
    void Completed(bool dismissed, const QDBusVariant& result);

private:
    QString path_;
    ObjectPathList objects_;
};

class SecretServiceObject : public SecretObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
    Q_PROPERTY(session_double::ObjectPathList Collections READ collections)
public:
    using SecretObject::SecretObject;
    ObjectPathList collections() const;

public Q_SLOTS:
    void OpenSession(const QString& algorithm, const QDBusVariant& input);
    void CreateCollection(const QVariantMap& properties, const QString& alias);
    void SearchItems(const session_double::StringMap& attributes);
    void Unlock(const session_double::ObjectPathList& objects);
    void Lock(const session_double::ObjectPathList& objects);
    session_double::SecretsByItem GetSecrets(const session_double::ObjectPathList& items, const QDBusObjectPath& session);
    QDBusObjectPath ReadAlias(const QString& name);
    void SetAlias(const QString& name, const QDBusObjectPath& collection);
};

class SecretServiceDouble : public QObject {
    Q_OBJECT
public:
    enum class PromptAnswer { dismiss, accept, hold };

    explicit SecretServiceDouble(QDBusConnection connection, QObject* parent = nullptr);
    ~SecretServiceDouble() override;

    // Owns or releases the service name; the objects stay and keep their items.
    bool setOnBus(bool on);
    void addCommands(ControlChannel& control);

    QDBusConnection& connection() { return connection_; }
    bool refusing() const { return refusing_; }
    void noteCall(const QString& member) { calls_.append(member); }
    bool locked() const { return locked_; }
    void setLocked(bool locked);

    QString collectionPath() const;
    std::vector<SecretItem*> items() const;
    SecretItem* itemAt(const QString& path) const;
    ObjectPathList search(const StringMap& attributes) const;
    SecretItem* addItem(const QString& label, const StringMap& attributes, const QByteArray& secret);
    void removeItem(SecretItem* item);

    QString openSession();
    bool hasSession(const QDBusObjectPath& session) const;
    void closeSession(const QString& path);

    // A prompt that unlocks `objects` when accepted.
    QString newPrompt(const ObjectPathList& objects);
    void promptShown(SecretPrompt* prompt);
    void promptDone(SecretPrompt* prompt);

private:
    QJsonObject command(const QStringList& words, const QString& rest);
    void setPromptAnswer(PromptAnswer answer);

    QDBusConnection connection_;
    std::unique_ptr<SecretServiceObject> service_;
    std::unique_ptr<SecretCollection> collection_;
    std::map<QString, std::unique_ptr<SecretItem>> items_;
    std::map<QString, std::unique_ptr<SecretSession>> sessions_;
    std::map<QString, std::unique_ptr<SecretPrompt>> prompts_;
    std::vector<SecretPrompt*> held_;
    int nextItem_ = 1;
    int nextSession_ = 1;
    int nextPrompt_ = 1;
    bool refusing_ = false;
    QStringList calls_;
    bool locked_ = false;
    bool onBus_ = false;
    PromptAnswer promptAnswer_ = PromptAnswer::dismiss;
};

}  // namespace session_double
