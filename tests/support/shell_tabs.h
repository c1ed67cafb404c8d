// The screen of a shell tab, found the way a user meets it: the shell's
// page stack holds one page per tab, in tab order.
#pragma once

#include "ui/main_shell.h"

#include <QStackedWidget>

inline QStackedWidget* shellTabStack(const MainShell& shell)
{
    return shell.findChild<QStackedWidget*>(QStringLiteral("shell_tabs"));
}

inline QWidget* shellTab(const MainShell& shell, int tab)
{
    QStackedWidget* stack = shellTabStack(shell);
    return stack ? stack->widget(tab) : nullptr;
}

// The tab the shell shows: the page its stack has up.
inline int shownTab(const MainShell& shell)
{
    QStackedWidget* stack = shellTabStack(shell);
    Q_ASSERT(stack);
    return stack->currentIndex();
}

// The shell inside a root view, found in its widget tree.
inline MainShell& shellIn(const QWidget& root)
{
    MainShell* shell = root.findChild<MainShell*>();
    Q_ASSERT(shell);
    return *shell;
}
