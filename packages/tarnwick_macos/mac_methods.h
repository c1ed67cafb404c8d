// The method table of "tarnwick/mac": every method App may call, the
// arguments it takes and the work that answers it.
//
// The rows and their arguments are fixed here. A row's work is bound by the
// file that implements it (see mac_rows.cpp): until then the row still checks
// its arguments and answers "not implemented". Dispatch compares method names
// exactly; a name that is not a row gets "not implemented" too.
#pragma once

#include "runtime/method_channel.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace tarnwick_macos {

enum class MacArgumentType { text, boolean, textList };

struct MacArgument {
    QString key;
    MacArgumentType type = MacArgumentType::text;
    bool required = false;
    QVariant fallback;   // the value of an optional argument that is absent or of another type
};

// The checked arguments of one call: each argument of the row holds a value
// of its type (an optional one its default when the caller gave none).
class MacArguments {
public:
    MacArguments() = default;
    explicit MacArguments(QVariantMap values) : values_(std::move(values)) {}

    QString text(const QString& key) const { return values_.value(key).toString(); }
    bool flag(const QString& key) const { return values_.value(key).toBool(); }
    QStringList texts(const QString& key) const { return values_.value(key).toStringList(); }

private:
    QVariantMap values_;
};

using MacWork = std::function<void(const MacArguments& arguments, ChannelResult result)>;

struct MacMethod {
    QString name;
    std::vector<MacArgument> arguments;
    MacWork work;   // empty until bound: the row answers "not implemented"
};

class MacMethodTable {
public:
    // The table with the standard rows, none bound; background work runs on `background`.
    explicit MacMethodTable(BackgroundRunner background = userInitiatedQueue());
    MacMethodTable(std::vector<MacMethod> rows, BackgroundRunner background);

    // Work that runs on the main thread and answers before it returns.
    void bindNow(const QString& method, std::function<ChannelReply(const MacArguments&)> work);
    // Work that runs on a worker thread; its value is answered from the main
    // thread. It must not throw and must not touch main-thread objects.
    void bindBackground(const QString& method, std::function<QVariant(MacArguments)> work);
    // Work that answers through `result` itself, on the main thread, now or later.
    void bindWithReply(const QString& method, MacWork work);

    const MacMethod* find(const QString& method) const;

    // The "bad_args" answer: the method name and ": не те аргументы".
    static ChannelReply badArgs(const QString& method);

    void dispatch(const MethodCall& call, ChannelResult result) const;

private:
    // Arguments as a map: a map call's arguments, any other value an empty map.
    static QVariantMap argumentMap(const QVariant& arguments);
    // The checked arguments, or nothing when a required one is missing or of another type.
    static std::optional<MacArguments> check(const MacMethod& method, const QVariant& arguments);
    // The rows of "tarnwick/mac", in the documented order.
    static std::vector<MacMethod> standardRows();
    MacMethod& rowNamed(const QString& method);
    std::vector<MacMethod> rows_;
    BackgroundRunner background_;
};

}  // namespace tarnwick_macos
