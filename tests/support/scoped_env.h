// Sets (or unsets, with nothing) environment variables for one scope and
// puts the previous values back at its end.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, std::optional<QByteArray> value) { set(name, std::move(value)); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            apply(it->first, it->second);
    }

    ScopedEnv& set(const char* name, std::optional<QByteArray> value)
    {
        std::optional<QByteArray> before;
        if (qEnvironmentVariableIsSet(name))
            before = qgetenv(name);
        saved_.append({name, before});
        apply(name, value);
        return *this;
    }

private:
    static void apply(const char* name, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    QList<std::pair<const char*, std::optional<QByteArray>>> saved_;
};
