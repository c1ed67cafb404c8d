#include "platform/mac/sysctl.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxValueBytes = 1024;
constexpr int64_t kMaxTimevalSeconds = 8'640'000'000'000;

using SysctlByName = int (*)(const char*, void*, size_t*, void*, size_t);

// Looked up once among the symbols already loaded; absent on Linux.
SysctlByName sysctlByName()
{
    static const SysctlByName fn = reinterpret_cast<SysctlByName>(dlsym(RTLD_DEFAULT, "sysctlbyname"));
    return fn;
}

std::optional<QByteArray> callSysctl(SysctlByName fn, const QString& name)
{
    try {
        const QByteArray cname = name.toUtf8();
        std::vector<char> buffer(kMaxValueBytes);
        size_t size = buffer.size();
        if (fn(cname.constData(), buffer.data(), &size, nullptr, 0) != 0)
            return std::nullopt;
        if (size < 1 || size > kMaxValueBytes)
            return std::nullopt;
        return QByteArray(buffer.data(), static_cast<qsizetype>(size));
    } catch (...) {
        return std::nullopt;
    }
}

QString unameMachine()
{
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return QString::fromUtf8(u.machine);
}

std::optional<QByteArray> readFile(const QString& root, const QString& relative)
{
    QFile f(root + (root.endsWith('/') ? QString() : QStringLiteral("/")) + relative);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc and /sys report size 0, so read up to a bound instead of by size.
    const QByteArray data = f.read(64 * 1024);
    return data;
}

std::optional<QByteArray> textValue(QByteArray text)
{
    text = text.trimmed();
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    text = text.trimmed();
    if (text.isEmpty() || text.size() + 1 > static_cast<qsizetype>(kMaxValueBytes))
        return std::nullopt;
    text.append('\0');   // macOS hands texts over with their terminating NUL
    return text;
}

std::optional<QByteArray> osReleaseVersion(const QString& root)
{
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        const auto data = readFile(root, QString::fromLatin1(path));
        if (!data)
            continue;
        for (const QByteArray& line : data->split('\n')) {
            if (!line.startsWith("VERSION_ID="))
                continue;
            QByteArray value = line.mid(11).trimmed();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            // Debian and others number only their major releases ("12"): that
            // is release 12.0, not an unreadable version.
            static const QRegularExpression kMajorOnly(QStringLiteral("^\\d{1,6}$"));
            if (kMajorOnly.match(QString::fromLatin1(value)).hasMatch())
                value += ".0";
            return textValue(value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QByteArray> hardwareModel(const QString& root)
{
    for (const char* path : {"sys/class/dmi/id/product_name", "sys/firmware/devicetree/base/model"}) {
        const auto data = readFile(root, QString::fromLatin1(path));
        if (data) {
            if (auto value = textValue(*data))
                return value;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> bootTime(const QString& root)
{
    const auto data = readFile(root, QStringLiteral("proc/stat"));
    if (!data)
        return std::nullopt;
    for (const QByteArray& line : data->split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        QByteArray value(16, '\0');
        const int64_t s = seconds;
        const int32_t us = 0;
        std::memcpy(value.data(), &s, sizeof s);
        std::memcpy(value.data() + 8, &us, sizeof us);
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QByteArray> linuxSysctlBytes(const QString& name, const LinuxSysctlSources& sources)
{
    try {
        if (name == QLatin1String("kern.osproductversion"))
            return osReleaseVersion(sources.root);
        if (name == QLatin1String("hw.model"))
            return hardwareModel(sources.root);
        if (name == QLatin1String("hw.optional.arm64")) {
            const QString machine = sources.machine ? sources.machine() : unameMachine();
            // Like an Intel Mac, a machine of another processor has no such value.
            if (machine != QLatin1String("aarch64") && machine != QLatin1String("arm64"))
                return std::nullopt;
            const int32_t one = 1;
            return QByteArray(reinterpret_cast<const char*>(&one), sizeof one);
        }
        if (name == QLatin1String("kern.boottime"))
            return bootTime(sources.root);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QByteArray> readSysctlBytes(const QString& name)
{
    if (const SysctlByName fn = sysctlByName())
        return callSysctl(fn, name);
    return linuxSysctlBytes(name);
}

Sysctl::Sysctl(SysctlByteReader reader) : reader_(std::move(reader)) {}

const Sysctl& Sysctl::instance()
{
    static const Sysctl shared;
    return shared;
}

std::optional<QByteArray> Sysctl::bytes(const QString& name) const
{
    if (!reader_)
        return std::nullopt;
    try {
        return reader_(name);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Sysctl::string(const QString& name) const
{
    auto raw = bytes(name);
    if (!raw)
        return std::nullopt;
    const qsizetype nul = raw->indexOf('\0');
    if (nul >= 0)
        raw->truncate(nul);
    const QString text = QString::fromUtf8(*raw).trimmed();   // malformed sequences become U+FFFD
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<int64_t> Sysctl::integer(const QString& name) const
{
    const auto raw = bytes(name);
    if (!raw)
        return std::nullopt;
    if (raw->size() == 4) {
        int32_t v = 0;
        std::memcpy(&v, raw->constData(), sizeof v);
        return v;
    }
    if (raw->size() == 8) {
        int64_t v = 0;
        std::memcpy(&v, raw->constData(), sizeof v);
        return v;
    }
    return std::nullopt;
}

std::optional<QDateTime> Sysctl::timeval(const QString& name) const
{
    const auto raw = bytes(name);
    if (!raw || raw->size() != 16)
        return std::nullopt;
    int64_t seconds = 0;
    int32_t micros = 0;
    std::memcpy(&seconds, raw->constData(), sizeof seconds);
    std::memcpy(&micros, raw->constData() + 8, sizeof micros);
    if (seconds <= 0 || seconds >= kMaxTimevalSeconds || micros < 0 || micros >= 1'000'000)
        return std::nullopt;
    // Milliseconds are what QDateTime keeps; the sub-millisecond rest is dropped.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + micros / 1000, Qt::UTC);
}
