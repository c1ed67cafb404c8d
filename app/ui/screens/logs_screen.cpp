#include "ui/screens/logs_screen.h"

#include "core/shared_task.h"
#include "platform/app_paths.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr IconGlyph kRefreshGlyph = Lucide::refreshCw;
constexpr IconGlyph kCopyGlyph = Lucide::copy;
constexpr IconGlyph kFolderGlyph = Lucide::folder;
constexpr IconGlyph kSendGlyph = Lucide::sendHorizontal;
constexpr double kMaxWidth = 960;
// Below this the source switch goes above the buttons.
constexpr double kWrapWidth = 620;

// A leading stamp "2025-03-01T10:15:30.123+03:00 ": the time of day is kept.
const QRegularExpression& stampPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}:\\d{2}:\\d{2})(?:\\.\\d+)?(?:[+-]\\d{2}:\\d{2}|Z)?\\s"));
    return pattern;
}

// Lays `text` into `view` line by line: a stamped line as its time of day
// and two blanks, then the rest. The text goes in plain (the cheap path for
// thousands of lines); the dimmed colour of the shortened stamps is laid
// over the blocks as layout formats, as a highlighter would.
void g3Lines(QPlainTextEdit& view, const QString& text, const QColor& dim)
{
    if (text.isEmpty()) {
        view.setPlainText(QStringLiteral("—"));
        return;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString shown;
    shown.reserve(text.size());
    std::vector<bool> stamped(size_t(lines.size()), false);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QRegularExpressionMatch m = stampPattern().match(line);
        if (m.hasMatch()) {
            stamped[size_t(i)] = true;
            shown += m.capturedView(2);
            shown += QStringLiteral("  ");
            shown += QStringView(line).mid(m.capturedEnd(0));
        } else {
            shown += line;
        }
        if (i + 1 < lines.size())
            shown += QLatin1Char('\n');
    }
    view.setPlainText(shown);
    QTextCharFormat stamp;
    stamp.setForeground(dim);
    QTextBlock block = view.document()->firstBlock();
    for (size_t i = 0; block.isValid() && i < stamped.size(); ++i, block = block.next()) {
        if (!stamped[i] || !block.layout())
            continue;
        QTextLayout::FormatRange dimmed{0, 8, stamp};
        block.layout()->setFormats({dimmed});
    }
}

KitButton* iconButton(IconGlyph glyph, const QString& tooltip, const QString& key, std::function<void()> onTap,
                      QWidget* parent)
{
    auto* button = new KitButton(KitButtonKind::text, QString(), std::move(onTap), parent);
    button->setGlyph(glyph, 20);
    button->setToolTip(tooltip);
    button->setObjectName(key);
    button->setPaddingH(8);
    // An icon alone needs no text button's width: at the narrowest window the
    // send button beside them keeps its whole label.
    button->setMinimumLogical({40, 40});
    return button;
}

}  // namespace

LogsScreen::LogsScreen(AppController& controller, QWidget* parent, CoreLogReader readCore)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      quests_(facadeOf<QuestsFacade>(controller)),
      telemetry_(facadeOf<TelemetryFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      readCore_(std::move(readCore))
{
    setObjectName(QStringLiteral("logs_screen"));
    if (!readCore_)
        readCore_ = [] { return readCoreLogTail(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Lines may be logged many times a turn: the view follows once per turn.
    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller, this, [this] { refresh_->request(); });
    rebuild();
}

QString LogsScreen::shownText() const
{
    if (showCore_)
        return coreText_;
    QStringList lines;
    lines.reserve(qsizetype(screen_.logLines().size()));
    for (const QString& line : screen_.logLines())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

void LogsScreen::rebuild()
{
    const int language = int(settings_.language());
    if (page_ && builtLanguage_ == language) {
        refreshView();
        return;
    }
    builtLanguage_ = language;
    const Strings s = screen_.strings();
    const AppThemeData& theme = AppTheme::of(this);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(ipx(this, 24), ipx(this, 8), ipx(this, 24), ipx(this, 24));
    column->setSpacing(ipx(this, 16));
    auto* title = new G3Title(s.get(QStringLiteral("logs_title")), s.get(QStringLiteral("settings_open_logs_hint")),
                              nullptr, true, this);
    title->setParent(page);
    title->setObjectName(QStringLiteral("logs_title"));
    column->addWidget(title);

    // The bar wraps: the switch above the buttons when the page is narrow.
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("logs_bar"));
    auto* barRow = new QBoxLayout(QBoxLayout::LeftToRight, bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(ipx(this, 8));
    QPointer<LogsScreen> self(this);
    auto* segmented = new G3Segmented(
        {s.get(QStringLiteral("logs_app")), s.get(QStringLiteral("logs_core"))},
        {QStringLiteral("app"), QStringLiteral("core")}, showCore_ ? 1 : 0,
        [self](int index) {
            if (self)
                self->setShowCore(index == 1);
        },
        QStringLiteral("logs_source"), bar);
    segmented->setObjectName(QStringLiteral("logs_source"));
    segmented_ = segmented;
    barRow->addWidget(segmented, 0, Qt::AlignLeft);
    auto* actions = new QWidget(bar);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(ipx(this, 8));
    actionRow->addStretch(1);
    actionRow->addWidget(iconButton(kRefreshGlyph, s.get(QStringLiteral("refresh")), QStringLiteral("logs_refresh"),
                                    [self] { if (self) self->refresh(); }, actions));
    actionRow->addWidget(iconButton(kCopyGlyph, s.get(QStringLiteral("copy")), QStringLiteral("logs_copy"),
                                    [self] { if (self) self->copy(); }, actions));
    if (AppPaths::logs())
        actionRow->addWidget(iconButton(kFolderGlyph, s.get(QStringLiteral("logs_open_folder")),
                                        QStringLiteral("logs_open_folder"), [self] { if (self) self->openFolder(); },
                                        actions));
    auto* sendButton = new G3PrimaryButton(g3s(s, QStringLiteral("logs_send")), [self] { if (self) self->send(); },
                                           kSendGlyph, std::numeric_limits<double>::infinity(), false, actions);
    sendButton->setObjectName(QStringLiteral("logs_send"));
    actionRow->addWidget(sendButton);
    barRow->addWidget(actions, 1);
    bar_ = barRow;
    arrangeBar();
    column->addWidget(bar);

    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("logs_view"));
    view->setAccessibleName(g3s(s, QStringLiteral("logs_title")));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(UiScaleBox::px(this, 12) * 0.75);
    view->setFont(mono);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, theme.card);
    palette.setColor(QPalette::Text, theme.scheme.onSurface);
    view->setPalette(palette);
    auto* card = new G3Card(view, QMarginsF(12, 12, 12, 12), page);
    card->setObjectName(QStringLiteral("logs_card"));
    column->addWidget(card, 1);

    retireWidget(page_);
    page_ = page;
    view_ = view;
    viewText_.reset();
    auto* pane = static_cast<QVBoxLayout*>(layout());
    pane->addWidget(page_);
    page_->setMaximumWidth(ipx(this, kMaxWidth));
    pane->setAlignment(page_, Qt::AlignHCenter);
    refreshView();
}

void LogsScreen::arrangeBar()
{
    if (!bar_)
        return;
    const bool narrow = width() < ipx(this, kWrapWidth);
    bar_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void LogsScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeBar();
}

void LogsScreen::refreshView()
{
    if (!view_)
        return;
    QString text = shownText();
    if (viewText_ && *viewText_ == text)
        return;
    const AppThemeData& theme = AppTheme::of(this);
    QColor dim = DesignVariants::muted(theme);
    dim.setAlphaF(dim.alphaF() * 0.8);
    QScrollBar* bar = view_->verticalScrollBar();
    const bool atEnd = !viewText_ || bar->value() >= bar->maximum();
    g3Lines(*view_, text, dim);
    viewText_ = std::move(text);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void LogsScreen::setShowCore(bool on)
{
    if (showCore_ != on) {
        showCore_ = on;
        if (segmented_)
            static_cast<G3Segmented*>(segmented_.data())->setSelected(on ? 1 : 0);
        refreshView();
    }
    if (on)
        startDetached(readCore(), screen_.logSink(), QStringLiteral("core log read"));
}

void LogsScreen::refresh()
{
    if (showCore_)
        startDetached(readCore(), screen_.logSink(), QStringLiteral("core log read"));
    else
        refreshView();
}

QCoro::Task<> LogsScreen::readCore()
{
    QPointer<LogsScreen> self(this);
    QString text;
    try {
        auto reading = readCore_();
        const std::optional<QString> read = co_await std::move(reading);
        text = read.value_or(QString());
    } catch (const std::exception& e) {
        text = QStringLiteral("failed to read core.log: ") + QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("failed to read core.log: unknown error");
    }
    if (!self)
        co_return;
    self->coreText_ = text;
    self->refreshView();
}

void LogsScreen::copy()
{
    QPointer<LogsScreen> self(this);
    auto copying = [](QPointer<LogsScreen> page, QString text) -> QCoro::Task<> {
        auto task = page->quests_.copyToClipboard(std::move(text), QStringLiteral("logs"));
        const bool copied = co_await std::move(task);
        if (copied && page)
            showSnackBar(page, page->screen_.strings().get(QStringLiteral("copied")), QStringLiteral("logs_copied"));
    };
    startDetached(copying(self, shownText()), screen_.logSink(), QStringLiteral("copy logs"));
}

void LogsScreen::openFolder()
{
    startDetached(telemetry_.openLogs(), screen_.logSink(), QStringLiteral("open logs"));
}

void LogsScreen::send()
{
    signals_.requestSupportTab(telemetry_.buildSupportDraft());
    if (RouteStack* stack = RouteStack::around(this))
        stack->popToFirst();
}
