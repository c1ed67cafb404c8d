#include "ui/widgets/update_dialog.h"

#include "core/update_cancel.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/retire_widget.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr IconGlyph kUpdateGlyph = Lucide::download;
constexpr IconGlyph kMandatoryGlyph = Lucide::triangleAlert;
constexpr IconGlyph kVersionGlyph = Lucide::info;

bool offerState(UpdateState state)
{
    return state == UpdateState::idle || state == UpdateState::checking || state == UpdateState::available ||
           state == UpdateState::mandatory;
}

// An optional update that failed no longer offers anything: it says so.
bool failedOffer(const UpdateDialogFacts& f)
{
    return f.state == UpdateState::failed && !f.mandatory && !f.silent && !f.repairMode;
}

// A mandatory update carries the warn tone, any other the brand tone, each with
// its icon; a failure carries the warn look too.
IconGlyph badgeIcon(const UpdateDialogFacts& f)
{
    return f.mandatory || failedOffer(f) ? kMandatoryGlyph : kUpdateGlyph;
}

G3Tone badgeTone(const UpdateDialogFacts& f)
{
    return f.mandatory || failedOffer(f) ? G3Tone::warn : G3Tone::brand;
}

G3Dialog::Options frameOptions(const UpdateDialogFacts& f, QWidget* host)
{
    G3Dialog::Options o;
    o.icon = badgeIcon(f);
    o.tone = badgeTone(f);
    o.titleKey = QStringLiteral("update_dialog_title");
    o.content = host;
    o.maxWidth = 480;
    o.outsideCloses = !(f.mandatory || f.silent);
    return o;
}

// The kit's linear progress bar: a track and its fill with 4 px corners;
// without a value a segment runs back and forth along the track.
class KitProgressBar : public QProgressBar {
public:
    KitProgressBar()
    {
        running_ = new AnimationValue(std::chrono::milliseconds(1200), QEasingCurve::InOutSine, true, this);
        connect(running_, &AnimationValue::valueChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const AppThemeData& theme = AppTheme::of(this);
        const double radius = std::min(UiScaleBox::px(this, 4), height() / 2.0);
        QColor track = theme.scheme.primary;
        track.setAlphaF(0.16);
        const QRectF box(rect());
        p.setBrush(track);
        p.drawRoundedRect(box, radius, radius);
        p.setBrush(theme.scheme.primary);
        if (maximum() > minimum()) {
            const double part = double(value() - minimum()) / double(maximum() - minimum());
            if (part > 0)
                p.drawRoundedRect(QRectF(box.left(), box.top(), box.width() * std::clamp(part, 0.0, 1.0), box.height()),
                                  radius, radius);
            return;
        }
        if (!running_->isRunning())
            running_->start();
        const double w = box.width() * 0.3;
        p.drawRoundedRect(QRectF(box.left() + (box.width() - w) * running_->value(), box.top(), w, box.height()), radius,
                          radius);
    }
    void hideEvent(QHideEvent* event) override
    {
        running_->stop();
        QProgressBar::hideEvent(event);
    }

private:
    AnimationValue* running_ = nullptr;
};

}  // namespace

UpdateDialogFacts UpdateDialogFacts::of(const UpdateManager& m)
{
    UpdateDialogFacts f;
    f.state = m.state();
    f.mandatory = m.manifest() && m.manifest()->mandatory;
    f.silent = m.silentAutoInstall();
    f.repairMode = m.repairMode();
    f.installing = m.installing();
    f.version = m.targetVersion() ? m.targetVersion()->toString() : m.manifest() ? m.manifest()->version : QString();
    f.notes = m.manifest() ? m.manifest()->notes : QString();
    f.progress = m.progress();
    f.manualRoute = m.manualRoute();
    f.diskShortfallMb = m.diskShortfallMb();
    f.rejected = m.rejectedOutcome().has_value();
    f.alreadyInstalled = m.rejectedOutcome() == DmgOutcome::notNewer;
    f.networkFailure = m.networkFailure();
    f.installCancelled = m.lastError() == QLatin1String(kUpdateInstallCancelled);
    return f;
}

UpdateDialogActions UpdateDialogActions::of(UpdateManager& manager, std::function<void(const QString&)> log)
{
    QPointer<UpdateManager> m(&manager);
    auto detached = [m, log](QCoro::Task<> (UpdateManager::*call)(), const char* what) {
        return [m, log, call, what] {
            if (m)
                startDetached((m->*call)(), log, QString::fromLatin1(what));
        };
    };
    return {detached(&UpdateManager::download, "update download"), detached(&UpdateManager::install, "update install"),
            detached(&UpdateManager::downloadAndInstall, "update download and install")};
}

QStringList updateNoteLines(const QString& notes)
{
    static const QRegularExpression split(QStringLiteral("(?<=[.!?])\\s+|[\\r\\n]+"));
    QStringList lines;
    for (QString piece : notes.split(split)) {
        piece = piece.trimmed();
        if (piece.endsWith(QLatin1Char('.')))
            piece.chop(1);
        piece = piece.trimmed();
        if (!piece.isEmpty())
            lines << piece;
    }
    return lines;
}

QString updatePercent(double fraction)
{
    return QString::number(qint64(std::round(fraction * 100.0))) + QLatin1Char('%');
}

UpdateDialogSource UpdateDialogSource::of(UpdateManager& manager, std::function<void(const QString&)> log)
{
    QPointer<UpdateManager> m(&manager);
    return {[m] { return m ? UpdateDialogFacts::of(*m) : UpdateDialogFacts{}; },
            UpdateDialogActions::of(manager, std::move(log))};
}

UpdateDialog::UpdateDialog(UpdateManager& manager, UpdateDialogSource source, AppLanguage language,
                           std::function<void()> onAccept, std::function<void()> onDismiss,
                           std::function<void()> onQuit, QWidget* parent)
    : UpdateDialog(manager, std::move(source), language, std::move(onAccept), std::move(onDismiss),
                   std::move(onQuit), parent, new QWidget)
{
}

UpdateDialog::UpdateDialog(UpdateManager& manager, UpdateDialogSource source, AppLanguage language,
                           std::function<void()> onAccept, std::function<void()> onDismiss,
                           std::function<void()> onQuit, QWidget* parent, QWidget* host)
    : G3Dialog(frameOptions(source.facts(), host), parent),
      manager_(manager),
      strings_(language),
      onAccept_(std::move(onAccept)),
      onDismiss_(std::move(onDismiss)),
      onQuit_(std::move(onQuit)),
      facts_(std::move(source.facts)),
      actions_(std::move(source.actions)),
      host_(host)
{
    setObjectName(QStringLiteral("UpdateDialog"));
    host_->setObjectName(QStringLiteral("update_dialog_body"));
    auto* column = new QVBoxLayout(host_);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<UpdateDialog> self(this);
    listener_ = manager_.addListener([self] {
        if (self)
            self->rebuild();
    });
    rebuild();
}

UpdateDialog::~UpdateDialog()
{
    manager_.removeListener(listener_);
}

void UpdateDialog::reject()
{
    const UpdateDialogFacts f = facts_();
    if (f.mandatory || f.silent)
        return;   // Escape and the tap outside do nothing while the update must go on
    G3Dialog::reject();
}

void UpdateDialog::closeWith(int result)
{
    QDialog::done(result);
}

QString UpdateDialog::titleText(const UpdateDialogFacts& f) const
{
    if (f.repairMode)
        return strings_.get(QStringLiteral("repair_auto_title"));
    if (f.silent)
        return strings_.get(QStringLiteral("update_auto_title"));
    if (f.mandatory)
        return strings_.get(QStringLiteral("update_mandatory_title"));
    if (failedOffer(f))
        return g3s(strings_, QStringLiteral("update_failed_title"));
    return g3s(strings_, QStringLiteral("update_title"));
}

void UpdateDialog::rebuild()
{
    const UpdateDialogFacts f = facts_();
    const bool offerView = !f.silent && offerState(f.state);
    titleLabel()->setText(titleText(f));
    if (auto* badge = qobject_cast<G3Badge*>(header()))
        badge->setLook(badgeIcon(f), badgeTone(f));

    auto* body = new QWidget(host_);
    body->setObjectName(QStringLiteral("update_dialog_content"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppThemeData& theme = AppTheme::of(this);
    if (offerView && f.mandatory) {
        TextStyle lead = theme.text.bodyMedium;
        lead.color = DesignVariants::muted(theme);
        auto* label = new TextLabel(g3f(strings_, QStringLiteral("update_mandatory_lead"), {{QStringLiteral("v"), f.version}}),
                                    lead, body);
        label->setObjectName(QStringLiteral("update_mandatory_lead"));
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        column->addSpacing(ipx(this, 12));
    }
    if (offerView && !f.version.isEmpty()) {
        auto* pill = new G3Pill(g3f(strings_, QStringLiteral("update_version"), {{QStringLiteral("v"), f.version}}),
                                G3Tone::neutral, kVersionGlyph, body);
        pill->setObjectName(QStringLiteral("update_version"));
        column->addWidget(pill, 0, Qt::AlignHCenter);
        column->addSpacing(ipx(this, 16));
    }
    if (QWidget* block = mainBlock(f, offerView))
        column->addWidget(block);
    const QList<KitButton*> buttons = actionButtons(f);
    if (!buttons.isEmpty()) {
        column->addSpacing(ipx(this, 24));
        auto* row = new QHBoxLayout;
        row->setSpacing(ipx(this, 8));
        for (KitButton* button : buttons)
            row->addWidget(button, button->kind() == KitButtonKind::filled ? 1 : 0);
        column->addLayout(row);
    }
    retireWidget(body_);
    body_ = body;
    host_->layout()->addWidget(body_);

    // A mandatory update that is ready installs by itself, once per dialog, after the frame.
    // An install already under way while the dialog is open counts as that once: when it
    // stops at the administrator's prompt, the dialog says so and waits for the user.
    if (f.installing)
        mandatoryContinued_ = true;
    if (f.mandatory && !mandatoryContinued_ && !f.manualRoute && !f.installCancelled &&
        f.state == UpdateState::readyToInstall && !f.installing) {
        mandatoryContinued_ = true;
        QPointer<UpdateDialog> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && self->actions_.install)
                self->actions_.install();
        });
    }
}

QWidget* UpdateDialog::mainBlock(const UpdateDialogFacts& f, bool offerView)
{
    const AppThemeData& theme = AppTheme::of(this);
    auto text = [&](const QString& value, const QString& key, std::optional<QColor> color = std::nullopt) {
        TextStyle style = theme.text.bodyMedium;
        style.color = color.value_or(theme.scheme.onSurface);
        style.height = 1.5;
        auto* label = new TextLabel(value, style);
        label->setObjectName(QStringLiteral("update_text"));
        label->setProperty("key", key);
        label->setAlignment(Qt::AlignHCenter);
        return label;
    };
    if (offerView) {
        const QStringList lines = updateNoteLines(f.notes);
        if (lines.isEmpty())
            return nullptr;
        auto* notes = new QWidget;
        notes->setObjectName(QStringLiteral("update_notes"));
        auto* column = new QVBoxLayout(notes);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(ipx(this, 4));
        auto* label = new G3Label(g3s(strings_, QStringLiteral("update_whats_new")));
        label->setObjectName(QStringLiteral("update_whats_new"));
        // The check rows below stand in no card: the label starts where their marks do.
        label->standFlush();
        column->addWidget(label);
        column->addSpacing(ipx(this, 4));
        for (const QString& line : lines) {
            auto* check = new G3Check(line);
            check->setObjectName(QStringLiteral("update_note"));
            check->setProperty("text", line);
            column->addWidget(check);
        }
        return notes;
    }
    if (f.silent && offerState(f.state)) {
        const QString key = f.repairMode ? QStringLiteral("repair_auto_body") : QStringLiteral("update_auto_body");
        return text(strings_.get(key), key);
    }
    switch (f.state) {
    case UpdateState::downloading:
        return progressBlock(strings_.get(QStringLiteral("update_downloading")), f.progress);
    case UpdateState::verifying:
        return progressBlock(strings_.get(QStringLiteral("update_verifying")), std::nullopt);
    case UpdateState::readyToInstall:
        if (!f.installing && (!f.mandatory || f.manualRoute || f.installCancelled)) {
            QString key = QStringLiteral("update_ready");
            if (f.installCancelled && !f.manualRoute)
                key = QStringLiteral("update_install_cancelled");
            if (f.manualRoute) {
                switch (*f.manualRoute) {
                case DmgOutcome::notInApplications: key = QStringLiteral("update_manual_not_in_apps"); break;
                case DmgOutcome::noWriteAccess: key = QStringLiteral("update_manual_no_access"); break;
                case DmgOutcome::openFailed: key = QStringLiteral("update_manual_open_failed"); break;
                default: key = QStringLiteral("update_manual_failed"); break;
                }
            }
            return text(strings_.get(key), key);
        }
        return progressBlock(strings_.get(f.manualRoute ? QStringLiteral("update_manual_opening")
                                                        : QStringLiteral("update_installing")),
                             std::nullopt);
    case UpdateState::failed: {
        const QColor error = theme.scheme.error;
        if (f.diskShortfallMb)
            return text(strings_.fill(QStringLiteral("update_failed_disk"), QStringLiteral("n"), *f.diskShortfallMb),
                        QStringLiteral("update_failed_disk"), error);
        if (f.rejected) {
            const QString key = f.alreadyInstalled ? QStringLiteral("update_failed_not_newer") : QStringLiteral("update_failed_rejected");
            return text(strings_.get(key), key, error);
        }
        if (f.networkFailure)
            return text(strings_.get(QStringLiteral("update_failed_network")), QStringLiteral("update_failed_network"),
                        error);
        return text(strings_.get(QStringLiteral("update_failed_checksum")), QStringLiteral("update_failed_checksum"),
                    error);
    }
    default: return nullptr;
    }
}

QWidget* UpdateDialog::progressBlock(const QString& label, std::optional<double> fraction)
{
    const AppThemeData& theme = AppTheme::of(this);
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("update_progress"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TextStyle style = theme.text.bodyMedium;
    style.color = theme.scheme.onSurface;
    auto* text = new TextLabel(label, style);
    text->setObjectName(QStringLiteral("update_progress_text"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(ipx(this, 12));
    auto* bar = new KitProgressBar;
    bar->setObjectName(QStringLiteral("update_progress_bar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(ipx(this, 6));
    if (fraction) {
        bar->setRange(0, 1000);
        bar->setValue(int(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000)));
    } else {
        bar->setRange(0, 0);   // a running bar
    }
    column->addWidget(bar);
    if (fraction) {
        column->addSpacing(ipx(this, 8));
        TextStyle small = theme.text.labelSmall;
        small.color = DesignVariants::muted(theme);
        auto* percent = new TextLabel(updatePercent(*fraction), small);
        percent->setObjectName(QStringLiteral("update_progress_percent"));
        percent->setAlignment(Qt::AlignHCenter);
        column->addWidget(percent);
    }
    return block;
}

QList<KitButton*> UpdateDialog::actionButtons(const UpdateDialogFacts& f)
{
    QList<KitButton*> out;
    if (f.silent)
        return out;
    QPointer<UpdateDialog> self(this);
    auto button = [&](KitButtonKind kind, const char* key, std::function<void()> run) {
        auto* b = new KitButton(kind, strings_.get(QString::fromLatin1(key)), std::move(run));
        b->setObjectName(QString::fromLatin1(key));
        out << b;
    };
    auto later = [&] {
        button(KitButtonKind::text, "update_action_later", [self] {
            if (!self)
                return;
            if (self->onDismiss_)
                self->onDismiss_();
            self->closeWith(QDialog::Rejected);
        });
    };
    auto quitOrLater = [&] {
        if (!f.mandatory)
            later();
        else if (onQuit_)
            button(KitButtonKind::text, "update_action_quit", [self] {
                if (self && self->onQuit_)
                    self->onQuit_();
            });
    };
    auto fetch = [self, mandatory = f.mandatory] {
        if (!self)
            return;
        const auto& run = mandatory ? self->actions_.downloadAndInstall : self->actions_.download;
        if (run)
            run();
    };
    switch (f.state) {
    case UpdateState::idle:
    case UpdateState::checking:
    case UpdateState::available:
    case UpdateState::mandatory:
        if (!f.mandatory)
            later();
        button(KitButtonKind::filled, "update_action_update", [self, fetch] {
            if (self && self->onAccept_)
                self->onAccept_();
            fetch();
        });
        break;
    case UpdateState::downloading:
    case UpdateState::verifying: break;
    case UpdateState::readyToInstall:
        if (f.installing)
            break;
        if (f.manualRoute) {
            quitOrLater();
            button(KitButtonKind::filled, "update_action_open_dmg", [self] {
                if (self && self->actions_.install)
                    self->actions_.install();
            });
        } else if (!f.mandatory || f.installCancelled) {
            if (!f.mandatory)
                later();
            button(KitButtonKind::filled, "update_action_install", [self] {
                if (self && self->actions_.install)
                    self->actions_.install();
            });
        }
        break;
    case UpdateState::failed:
        if (f.rejected) {
            button(KitButtonKind::text, "update_action_close", [self] {
                if (self)
                    self->closeWith(QDialog::Rejected);
            });
        } else {
            quitOrLater();
            button(KitButtonKind::filled, "update_action_retry", fetch);
        }
        break;
    }
    return out;
}

QCoro::Task<> showUpdateDialog(QWidget* context, AppLanguage language, UpdateManager& manager,
                               std::function<void()> onAccept, std::function<void()> onDismiss,
                               std::function<void()> onQuit, std::function<void(const QString&)> log)
{
    auto* dialog = new UpdateDialog(manager, UpdateDialogSource::of(manager, std::move(log)), language,
                                    std::move(onAccept), std::move(onDismiss), std::move(onQuit), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto wait = openDialog(QPointer<QDialog>(dialog));
    co_await std::move(wait);
}
