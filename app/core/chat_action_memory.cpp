#include "core/chat_action_memory.h"

#include "core/support_chat_api.h"

void ChatActionMemory::note(const QString& id, const QString& result)
{
    entries_.removeIf([&id](const std::pair<QString, QString>& e) { return e.first == id; });
    entries_.append({id, result});
    while (entries_.size() > kLimit)
        entries_.removeFirst();
}

bool ChatActionMemory::contains(const QString& id) const
{
    return result(id).has_value();
}

std::optional<QString> ChatActionMemory::result(const QString& id) const
{
    for (const auto& [key, value] : entries_) {
        if (key == id)
            return value;
    }
    return std::nullopt;
}

Json ChatActionMemory::toJson() const
{
    Json out = Json::object();
    for (const auto& [key, value] : entries_)
        out[key.toStdString()] = value.toStdString();
    return out;
}

void ChatActionMemory::restore(const Json& stored)
{
    entries_.clear();
    if (!stored.is_object())
        return;
    for (const auto& [key, value] : stored.items()) {
        const QString id = QString::fromStdString(key);
        if (!ChatAction::isValidId(id) || !value.is_string())
            continue;
        const QString result = QString::fromStdString(value.get<std::string>());
        if (ChatActionResults::isKnown(result))
            note(id, result);
    }
}
