#include "core/broadcast_notice.h"

#include "core/text_cut.h"

#include <QSet>

namespace {

QList<BroadcastSpan> parseSpans(const Json& data)
{
    QList<BroadcastSpan> spans;
    const Json* list = json_read::array(data, "spans");
    if (!list)
        return spans;
    qsizetype budget = BroadcastNotice::kTextBudget;
    for (const Json& element : *list) {
        if (spans.size() >= BroadcastNotice::kMaxSpans || budget < 1)
            break;
        const Json* text = json_read::member(element, "text");
        if (!element.is_object() || !text || !text->is_string())
            continue;
        QString value = QString::fromStdString(text->get<std::string>()).remove(QLatin1Char('\r'));
        if (value.isEmpty())
            continue;
        if (value.size() > budget) {
            value = cutWithEllipsis(value, budget - 1);
            budget = 0;
        } else {
            budget -= value.size();
        }
        BroadcastSpan span{value, QStringLiteral("neutral"), json_read::boolean(element, "bold").value_or(false)};
        if (const Json* tone = json_read::member(element, "tone"); tone && tone->is_string())
            span.tone = QString::fromStdString(tone->get<std::string>());
        spans.append(span);
    }
    const bool allBlank =
        std::all_of(spans.cbegin(), spans.cend(), [](const BroadcastSpan& s) { return s.text.trimmed().isEmpty(); });
    return allBlank ? QList<BroadcastSpan>{} : spans;
}

}  // namespace

QList<BroadcastNotice> BroadcastNotice::parseList(const Json& answer)
{
    QList<BroadcastNotice> out;
    QSet<QString> seen;
    if (const Json* notices = json_read::array(answer, "notices"))
        for (const Json& element : *notices)
            if (auto notice = parseElement(element); notice && !seen.contains(notice->id)) {
                seen.insert(notice->id);
                out.append(*notice);
            }
    return out;
}

std::optional<BroadcastNotice> BroadcastNotice::parseElement(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const Json* kind = json_read::member(element, "kind");
    const Json* id = json_read::member(element, "id");
    const Json* data = json_read::object(element, "data");
    if (!kind || *kind != "broadcast" || !id || !id->is_string() || !data)
        return std::nullopt;
    BroadcastNotice notice;
    notice.id = QString::fromStdString(id->get<std::string>()).trimmed();
    if (notice.id.isEmpty())
        return std::nullopt;
    const Json* title = json_read::member(*data, "title");
    if (!title || !title->is_string())
        return std::nullopt;
    notice.title = QString::fromStdString(title->get<std::string>()).simplified();
    if (notice.title.isEmpty())
        return std::nullopt;
    if (notice.title.size() > kTitleLimit)
        notice.title = cutWithEllipsis(notice.title, kTitleLimit - 1);
    notice.spans = parseSpans(*data);
    if (notice.spans.isEmpty())
        return std::nullopt;
    return notice;
}
