#include "platform/mac/mac_install_token.h"

#include <QObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroSignal>

#include <array>
#include <memory>

namespace {

const QRegularExpression& aliasPattern()
{
    static const QRegularExpression re(QStringLiteral("^[a-z2-9]{12}$"));
    return re;
}

const QRegularExpression& aliasFileNamePattern()
{
    static const QRegularExpression re(QStringLiteral(
        "^Tarnwick(?:-Legacy)?(?:-[0-9]+\\.[0-9]+\\.[0-9]+)?_aid_([a-z2-9]{12})(?:[^A-Za-z0-9][^/]*)?\\.(?:dmg|pkg)$"));
    return re;
}

constexpr std::array<const char*, 10> kBrowserClasses = {"yandex", "firefox", "chromium", "chrome", "safari",
                                                         "opera",  "edge",    "brave",    "arc",    "vivaldi"};

std::optional<QString> presentText(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = v.toString();
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// Settles once, from the reply or from the timer, whichever comes first.
class ProbeWait : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    std::optional<QVariant> reply;
    void settle(std::optional<QVariant> value)
    {
        if (settled)
            return;
        settled = true;
        reply = std::move(value);
        emit done();
    }
signals:
    void done();
};

}  // namespace

QString macBrowserClass(const std::optional<QString>& agent)
{
    const QString lower = agent.value_or(QString()).toLower();
    if (lower.isEmpty())
        return QStringLiteral("none");
    for (const char* name : kBrowserClasses)
        if (lower.contains(QLatin1String(name)))
            return QString::fromLatin1(name);
    return QStringLiteral("other");
}

std::optional<QString> macAliasFromUrl(const QString& link)
{
    const QUrl url(link.trimmed());
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    const QUrlQuery query(url);
    for (const QString& value : query.allQueryItemValues(QStringLiteral("aid"), QUrl::FullyDecoded))
        if (aliasPattern().match(value).hasMatch())
            return value;
    return std::nullopt;
}

std::optional<QString> macInstallTokenFromImagePaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const auto m = aliasFileNamePattern().match(name);
        if (m.hasMatch())
            return m.captured(1);
    }
    return std::nullopt;
}

MacInstallToken macInstallTokenFrom(const QVariant& reply)
{
    const QVariantMap map = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
    const auto dataUrl = presentText(map, "dataUrl");
    const auto originUrl = presentText(map, "originUrl");
    const auto agent = presentText(map, "agent");
    const QVariant eventValue = map.value(QStringLiteral("event"));
    const bool event = eventValue.typeId() == QMetaType::Bool && eventValue.toBool();
    QStringList images;
    const QVariant imagesValue = map.value(QStringLiteral("images"));
    if (imagesValue.typeId() == QMetaType::QVariantList || imagesValue.typeId() == QMetaType::QStringList) {
        for (const QVariant& item : imagesValue.toList())
            if (item.typeId() == QMetaType::QString)
                images << item.toString();
    }

    const QString summary = QStringLiteral("agent=%1 event=%2 urls=%3 images=%4")
                                .arg(macBrowserClass(agent), event ? QStringLiteral("yes") : QStringLiteral("no"),
                                     QString::number(int(dataUrl.has_value()) + int(originUrl.has_value())),
                                     QString::number(images.size()));
    if (dataUrl)
        if (auto alias = macAliasFromUrl(*dataUrl))
            return {QStringLiteral("quarantine_data ") + summary, alias};
    if (originUrl)
        if (auto alias = macAliasFromUrl(*originUrl))
            return {QStringLiteral("quarantine_origin ") + summary, alias};
    if (auto alias = macInstallTokenFromImagePaths(images))
        return {QStringLiteral("image_name ") + summary, alias};
    return {QStringLiteral("none ") + summary, std::nullopt};
}

QCoro::Task<MacInstallToken> macInstallTokenProbe(MacInstallTokenProbeOptions options)
{
    const MacInstallToken unavailable{QStringLiteral("unavailable"), std::nullopt};
    try {
        // Shared with the reply callback and the timer: either may outlive this wait.
        auto wait = std::make_shared<ProbeWait>();
        MethodChannel channel(options.channel, ChannelSide::app, options.bus);
        channel.invokeMethod(QStringLiteral("installSource"), QVariant(), [wait](ChannelReply reply) {
            wait->settle(reply.isSuccess() ? std::optional<QVariant>(reply.value()) : std::nullopt);
        });
        auto timer = options.timers(options.timeout, [wait] { wait->settle(std::nullopt); });
        if (!wait->settled)
            co_await qCoro(wait.get(), &ProbeWait::done);
        timer.reset();
        if (!wait->reply)
            co_return unavailable;
        co_return macInstallTokenFrom(*wait->reply);
    } catch (...) {
        co_return unavailable;
    }
}

#include "mac_install_token.moc"
