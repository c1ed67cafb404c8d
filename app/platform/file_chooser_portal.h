// The desktop's file chooser portal (org.freedesktop.portal.FileChooser) over
// the session bus: the same open and save dialogs every other program of the
// desktop shows, made a child of our window by its handle. A question is a
// method call that answers at once with a request object; the user's choice
// arrives later as that object's Response signal, so nothing waits in a
// nested event loop.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QWindow;
class WaylandWindowExport;

// One question to the portal.
struct PortalFileQuestion {
    bool save = false;        // SaveFile, else OpenFile for one existing file
    QString parentWindow;     // "x11:<hex>", "wayland:<handle>" or empty
    QString title;
    QStringList nameFilters;  // the toolkit's form: "Label (*.png *.jpg)"
    QString folder;           // where it starts; empty: the portal's choice
    QString suggestedName;    // save only
};

struct PortalFileAnswer {
    enum class Outcome { chosen, cancelled, failed };
    Outcome outcome = Outcome::failed;
    QString path;    // chosen only: a local file
    QString error;   // failed only: what went wrong, for the log
};

// The portal's filter list, a(sa(us)): each name filter's label with its
// patterns, matched without regard to case as the toolkit's own dialog does.
struct PortalFilterRule {
    uint type = 0;   // 0 a glob pattern, 1 a MIME type
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};
QList<PortalFilter> portalFilters(const QStringList& nameFilters);
// "*.png" -> "*.[pP][nN][gG]".
QString caseBlindGlob(const QString& glob);

// The parent handle of `window` the portal understands on X11: "x11:" and
// the window's id in hex; empty elsewhere (Wayland's needs an export, see
// PortalParent).
QString portalParentWindow(QWindow* window);

// The parent of one portal dialog, good while this lives: on X11 the
// window's id; on Wayland "wayland:<handle>" of an export of the window's
// surface, withdrawn when this goes; empty elsewhere, or where the
// compositor cannot export the window (failure() then says why), and the
// portal shows the dialog as a window of its own.
class PortalParent {
public:
    explicit PortalParent(QWindow* window);
    ~PortalParent();
    PortalParent(const PortalParent&) = delete;
    PortalParent& operator=(const PortalParent&) = delete;

    const QString& handle() const { return handle_; }
    const QString& failure() const { return failure_; }

private:
    std::unique_ptr<WaylandWindowExport> export_;
    QString handle_;
    QString failure_;
};

class FileChooserPortal {
public:
    explicit FileChooserPortal(QDBusConnection bus);

    // The portal's interface version; nothing when no portal answers within
    // `limitMs` (the portal is started by the bus on first use, which takes
    // a moment on a cold desktop).
    QCoro::Task<std::optional<uint>> version(int limitMs = 10'000);

    // Asks the question and waits for the user's answer. Never throws: a
    // portal that refuses the call, answers with an error or leaves the bus
    // before answering gives `failed`.
    QCoro::Task<PortalFileAnswer> ask(PortalFileQuestion question);

private:
    QDBusConnection bus_;
};

// The request object of one question: it catches the Response signal (and
// the portal leaving the bus) from before the call is sent, so an answer
// that comes quickly is never missed.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalRequest() override;
    bool listen(const QString& path);

    bool answered() const { return code_.has_value(); }
    uint code() const { return code_.value_or(2); }
    const QVariantMap& results() const { return results_; }
    const QString& failure() const { return failure_; }

signals:
    void done();

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onPortalGone();

private:
    QDBusConnection bus_;
    QStringList paths_;
    std::optional<uint> code_;
    QVariantMap results_;
    QString failure_;
};
