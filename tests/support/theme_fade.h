// The window's theme blend, found the way any child object is: the app's
// own animation named "theme_fade". Tests move it by hand under a held
// AnimationClock.
#pragma once

#include "ui/app.h"
#include "ui/widgets/animation_value.h"

inline AnimationValue* themeFade(const TarnwickApp& app)
{
    return app.findChild<AnimationValue*>(QStringLiteral("theme_fade"), Qt::FindDirectChildrenOnly);
}
