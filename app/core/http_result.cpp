#include "core/http_result.h"

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<QString, QString>> items)
{
    for (const auto& [name, value] : items)
        set(name, value);
}

HttpHeaders& HttpHeaders::set(const QString& name, const QString& value)
{
    for (auto& item : items_) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item = {name, value};
            return *this;
        }
    }
    items_.append({name, value});
    return *this;
}

HttpHeaders& HttpHeaders::merge(const HttpHeaders& other)
{
    for (const auto& [name, value] : other.items_)
        set(name, value);
    return *this;
}

bool HttpHeaders::contains(const QString& name) const
{
    return value(name).has_value();
}

std::optional<QString> HttpHeaders::value(const QString& name) const
{
    for (const auto& item : items_)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    return std::nullopt;
}

namespace {
std::optional<QString> lookup(const QMap<QString, QString>& headers, const QString& name)
{
    auto it = headers.constFind(name.toLower());
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}
}  // namespace

std::optional<QString> HttpResult::header(const QString& name) const { return lookup(headers, name); }
