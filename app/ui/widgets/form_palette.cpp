#include "ui/widgets/form_palette.h"

#include "platform/file_dialog_setup.h"
#include "ui/format.h"
#include "ui/theme.h"

QPalette formPalette(const AppThemeData& theme, QPalette pal)
{
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    pal.setColor(QPalette::Window, theme.pageBackground);
    pal.setColor(QPalette::WindowText, theme.scheme.onSurface);
    pal.setColor(QPalette::Text, theme.scheme.onSurface);
    pal.setColor(QPalette::Base, theme.fieldFill);
    pal.setColor(QPalette::AlternateBase, theme.card);
    pal.setColor(QPalette::Button, theme.card);
    pal.setColor(QPalette::ButtonText, theme.scheme.onSurface);
    pal.setColor(QPalette::PlaceholderText, muted);
    pal.setColor(QPalette::Highlight, theme.scheme.primary);
    pal.setColor(QPalette::HighlightedText, theme.scheme.onPrimary);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, theme.disabled);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, theme.disabled);
    pal.setColor(QPalette::Disabled, QPalette::Text, theme.disabled);
    return pal;
}

inline namespace ui_widgets_form_palette {

// The platform's file dialogs take the window's form colours from the
// moment the library is loaded, before any dialog can open.
const bool fileDialogsFollowTheTheme = [] {
    setFileDialogPalette([](const QWidget* context, QPalette base) {
        return formPalette(AppTheme::of(context), std::move(base));
    });
    setFileDialogSizeText([](qint64 bytes, const QLocale& locale) {
        return formatFileSize(bytes, locale.language() == QLocale::Russian);
    });
    return true;
}();

}  // namespace ui_widgets_form_palette
