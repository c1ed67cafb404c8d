// A link or a folder the desktop would not open: the window says so and
// offers its address or path for copying.
#pragma once

#include <QString>

struct NotOpened {
    enum class What { link, folder };
    What what = What::link;
    QString target;   // the address, or the path
};
