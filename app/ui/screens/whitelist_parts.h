// Small parts the split-tunnel tab's files share: the switch, a switch row
// and the text styles of the tab.
#pragma once

#include "ui/theme.h"
#include "ui/widgets/layout.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class TextLabel;

namespace whitelist_parts {

inline constexpr IconGlyph kGlobeGlyph = 0xE80B;
inline constexpr IconGlyph kSearchGlyph = 0xE8B6;
inline constexpr IconGlyph kCloseGlyph = 0xE5CD;
inline constexpr IconGlyph kTrashGlyph = 0xE872;
inline constexpr IconGlyph kAppsGlyph = 0xE5C3;
inline constexpr IconGlyph kAddGlyph = 0xE145;
inline constexpr IconGlyph kPrevGlyph = 0xE5CB;
inline constexpr IconGlyph kNextGlyph = 0xE5CC;
inline constexpr IconGlyph kShieldGlyph = 0xE9E0;
inline constexpr IconGlyph kSyncGlyph = 0xE627;
inline constexpr IconGlyph kCheckGlyph = 0xE5CA;
inline constexpr IconGlyph kHalfGlyph = 0xE15B;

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
