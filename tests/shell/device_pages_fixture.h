// The controller harness with server content documents set by slot, and the
// clicks and screens the pages recorded, for the add-device, Telegram and
// server-document pages.
#pragma once

#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "support/run_task.h"
#include "ui/content/content_model.h"
#include "ui/design_variants.h"
#include "ui/widgets/content_blocks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

namespace device_pages {

inline Json lead(const char* text)
{
    return Json{{"kind", "lead"}, {"text", text}};
}
inline Json text(const char* text)
{
    return Json{{"kind", "text"}, {"text", text}};
}
inline Json title(const char* text)
{
    return Json{{"kind", "title"}, {"text", text}};
}
inline Json steps(std::initializer_list<const char*> items)
{
    Json list = Json::array();
    for (const char* item : items)
        list.push_back(item);
    return Json{{"kind", "steps"}, {"items", list}};
}
inline Json callout(const char* id, const char* text)
{
    return Json{{"kind", "callout"}, {"id", id}, {"text", text}};
}
// A button with an action, or an "open_url" button with `url`.
inline Json button(const char* label, const char* action, bool primary = false, std::optional<QString> url = {})
{
    Json b{{"kind", "button"}, {"label", label}, {"action", action}};
    if (url)
        b["url"] = url->toStdString();
    if (primary)
        b["style"] = "primary";
    return b;
}
// A link the content rules accept.
inline QString allowedUrl(const char* path = "/start")
{
    return QStringLiteral("https://") + allowedContentHosts().first() + QString::fromLatin1(path);
}

// A left click in the middle of a widget.
inline void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    const QPointF c = QRectF(widget->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, c, widget->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, widget->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class DevicePagesTest : public ::testing::Test {
protected:
    // Sets the document of `slot` (nothing: removes it) and lets the pages redraw.
    void setDoc(const QString& slot, std::optional<Json> blocks, std::optional<QString> docTitle = std::nullopt)
    {
        if (blocks) {
            Json doc{{"id", slot.toStdString()}, {"ver", ++version_}, {"blocks", *blocks}};
            if (docTitle)
                doc["title"] = docTitle->toStdString();
            docs_[slot.toStdString()] = doc;
        } else {
            docs_.erase(slot.toStdString());
        }
        Json reply{{"rev", ++version_}, {"docs", docs_}};
        ASSERT_TRUE(adoptContentReply(h, QString::fromStdString(reply.dump())));
        h->notifyListeners();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            drainPostedEvents();
            // Pages replaced by a rebuild go now, so lookups see only the shown one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // "button@screen" of every recorded click, in order.
    QStringList clicks()
    {
        QStringList out;
        for (const TelemetryEvent& e : h.events(TelemetryEventType::uiClick)) {
            if (!e.data)
                continue;
            out << QString::fromStdString((*e.data)["button"].get<std::string>()) + "@" +
                       QString::fromStdString(e.data->value("screen", std::string()));
        }
        return out;
    }
    QStringList screens()
    {
        QStringList out;
        for (const TelemetryEvent& e : h.events(TelemetryEventType::uiScreen))
            out << e.message;
        return out;
    }
    // Shows a page as a window of its own.
    template <typename Page>
    Page* show(Page* page)
    {
        page_.reset(page);
        page->resize(900, 800);
        page->show();
        settle();
        return page;
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        return page_ ? page_->findChild<T*>(key) : nullptr;
    }
    template <typename T = QWidget>
    QList<T*> findAll(const QString& key) const
    {
        return page_ ? page_->findChildren<T*>(key) : QList<T*>();
    }
    // Labels of the kit buttons under `key`, in order.
    QStringList labels(const QString& key) const
    {
        QStringList out;
        for (KitButton* b : findAll<KitButton>(key))
            out << b->text();
        return out;
    }

    ControllerHarness h;
    std::unique_ptr<QWidget> page_;

private:
    Json docs_ = Json::object();
    int version_ = 0;
};

}  // namespace device_pages
