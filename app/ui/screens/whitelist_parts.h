// Small parts the split-tunnel tab's files share: the switch, a switch row
// and the text styles of the tab.
#pragma once

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class TextLabel;

namespace whitelist_parts {

inline constexpr IconGlyph kGlobeGlyph = Lucide::globe;
inline constexpr IconGlyph kSearchGlyph = Lucide::search;
inline constexpr IconGlyph kCloseGlyph = Lucide::x;
inline constexpr IconGlyph kTrashGlyph = Lucide::trash2;
inline constexpr IconGlyph kAppsGlyph = Lucide::layoutGrid;
inline constexpr IconGlyph kAddGlyph = Lucide::plus;
inline constexpr IconGlyph kPrevGlyph = Lucide::chevronLeft;
inline constexpr IconGlyph kNextGlyph = Lucide::chevronRight;
inline constexpr IconGlyph kShieldGlyph = Lucide::shield;
inline constexpr IconGlyph kSyncGlyph = Lucide::refreshCw;
inline constexpr IconGlyph kCheckGlyph = Lucide::check;
inline constexpr IconGlyph kHalfGlyph = Lucide::minus;

double lpx(const QWidget* w, double logical);

// An on/off switch; `toggled` carries the new value.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row with a title, an optional subtitle widget and a switch at its end.
// The switch is keyed `key`; `onChanged` gets the new value.
QWidget* switchRow(const QString& title, QWidget* subtitle, bool on, std::function<void(bool)> onChanged,
                   const QString& key);

// A label in the muted colour, the theme's small or medium body.
TextLabel* mutedLabel(const QWidget* context, const QString& text, bool small = false);

}  // namespace whitelist_parts
