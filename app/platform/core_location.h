// Where the helper looks for the proxy core, as the app names it to the
// user when the core is missing: "tarnwick-core" in the install folder.
#pragma once

#include <QString>

QString expectedCorePath();
