// Replacing a built part of a screen: the old widget leaves the tree at once
// and is deleted a turn later.
#pragma once

class QWidget;

// Takes `widget` out of its parent's layout, hides it and drops its parent,
// so lookups and painting see only what replaces it; deletes it after the
// event in hand, as it may hold the button whose press replaced it.
// Nothing for null.
void retireWidget(QWidget* widget);
