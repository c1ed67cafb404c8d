// Raw kernel facts by sysctl name. The reader never fails: every problem
// (missing symbol, failing call, odd size) reads as "nothing", because a
// missing machine fact must never stop the client.
//
// Where the process has no sysctlbyname (Linux), a small layer answers the
// few names the client reads from /etc/os-release, /sys, /proc and uname,
// in the byte forms macOS uses, so the decoding below is the same on both.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// A function from a sysctl name to its raw bytes, or nothing.
using SysctlByteReader = std::function<std::optional<QByteArray>(const QString& name)>;

// The process's own reader: sysctlbyname when the process has it, the Linux
// layer otherwise. At most 1,024 bytes per value.
std::optional<QByteArray> readSysctlBytes(const QString& name);

// Where the Linux layer looks: a root folder for /etc, /proc and /sys (a temp
// folder in tests) and the machine word of uname.
struct LinuxSysctlSources {
    QString root = QStringLiteral("/");
    std::function<QString()> machine;   // unset: uname(2)
};

// Answers "kern.osproductversion", "hw.model", "hw.optional.arm64" and
// "kern.boottime" in their macOS byte forms; nothing for every other name and
// for a fact the machine does not have.
std::optional<QByteArray> linuxSysctlBytes(const QString& name, const LinuxSysctlSources& sources = {});

class Sysctl {
public:
    explicit Sysctl(SysctlByteReader reader = readSysctlBytes);

    // The shared reader over readSysctlBytes.
    static const Sysctl& instance();

    // The bytes up to the first NUL, as UTF-8 (malformed sequences replaced), trimmed; nothing when empty.
    std::optional<QString> string(const QString& name) const;
    // A signed 32- or 64-bit integer in the machine's byte order.
    std::optional<int64_t> integer(const QString& name) const;
    // A struct timeval of 16 bytes (64-bit seconds, 32-bit microseconds) as a UTC time.
    std::optional<QDateTime> timeval(const QString& name) const;

private:
    std::optional<QByteArray> bytes(const QString& name) const;

    SysctlByteReader reader_;
};
