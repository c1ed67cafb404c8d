// A dialog's answers found the way a user tells them apart: the main one is
// the filled button, the quiet one a text button.
#pragma once

#include "ui/design_variants.h"

#include <QWidget>

// The first button inside `dialog` drawn as `kind`; null when there is none.
inline KitButton* buttonOfKind(const QWidget* dialog, KitButtonKind kind)
{
    for (KitButton* button : dialog->findChildren<KitButton*>()) {
        if (button->kind() == kind)
            return button;
    }
    return nullptr;
}
