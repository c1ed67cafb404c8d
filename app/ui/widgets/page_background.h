// Scroll views of pages paint the theme's page background.
#pragma once

class QAbstractScrollArea;

// Makes a scroll view of a page paint the theme's page background under
// its content, read at paint time (a theme switch, the window it lands in).
// Its content widget is left transparent over it. A scroll view that paints
// nothing would show whatever was drawn there before: the previous tab,
// rows of an earlier scroll position, or the bare window after a resize.
void usePageBackground(QAbstractScrollArea* area);
