// The shell's navigation as a user and the shell's own pages drive it: a
// press on a row of the side column, and back as a page inside the shell
// asks for it.
#pragma once

#include "home_fixture.h"
#include "support/shell_tabs.h"
#include "ui/widgets/layout.h"

#include <gtest/gtest.h>

// A press and release on the side column's row of `tab` (the column shows
// from a logical width of 600).
inline void pressShellNav(MainShell& shell, int tab)
{
    auto* row = shell.findChild<QWidget*>(QStringLiteral("nav_item_") + QString::number(tab));
    ASSERT_NE(row, nullptr) << "no side row for tab " << tab;
    clickWidget(row);
}

// Back from the shell's tabs, as a page of a tab hands it on when it has no
// step of its own (what the back pill does without a sub-page).
inline void shellBack(const MainShell& shell)
{
    DetailBackScope* scope = DetailBackScope::nearest(shellTab(shell, 0));
    ASSERT_NE(scope, nullptr);
    scope->back();
}
