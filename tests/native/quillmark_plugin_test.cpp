// The menu-bar plugin's "ensureIcon" answer: offscreen there is no system
// tray, so even an icon that was set is reported missing, and closing the
// window minimises it instead of hiding it out of reach.
#include "support/run_task.h"
#include "third_party/quillmark/quillmark_plugin.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

TEST(QuillmarkPluginTray, WithoutASystemTrayTheIconIsNotPresent)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());   // offscreen
    ChannelBus bus;
    QuillmarkPlugin plugin(&bus);
    MethodChannel app(QStringLiteral("quillmark"), ChannelSide::app, &bus);

    const QVariantMap before = runTask(app.invokeMethod(QStringLiteral("ensureIcon"),
                                                        QVariantMap{{"reason", "close"}})).toMap();
    EXPECT_EQ(before, (QVariantMap{{"present", false}, {"code", 0}, {"added", false}}));

    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    runTask(app.invokeMethod(QStringLiteral("setIcon"), QVariantMap{{"base64Icon", QString::fromLatin1(png.toBase64())}}));
    const QVariantMap after = runTask(app.invokeMethod(QStringLiteral("ensureIcon"),
                                                       QVariantMap{{"reason", "close"}})).toMap();
    EXPECT_EQ(after.value("present"), false);
    EXPECT_EQ(after.value("code"), 0);
}
