// A plain widget that gives the widgets under it a theme, as the window does.
#pragma once

#include "ui/theme.h"

#include <QWidget>

class ThemeBox : public QWidget, public ThemeHost {
public:
    explicit ThemeBox(const AppThemeData& theme = AppTheme::light()) : theme_(&theme) {}
    const AppThemeData& theme() const override { return *theme_; }

private:
    const AppThemeData* theme_;
};
