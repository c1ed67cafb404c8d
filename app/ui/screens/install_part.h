// Which view of the add-device tab shows: the choice of device kind, the
// phone wizard, the TV page or the second computer. The controller holds it
// so that any part of the app can open the tab on a given view.
#pragma once

enum class InstallPart { choose, phone, tv, pc };
