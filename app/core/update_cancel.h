// An install the administrator did not authorise: the platform's swap
// answered `noWriteAccess` (the prompt for the rights to write the program's
// folder was dismissed or refused). Nothing was changed, so the update stays
// ready and is not sent down the manual route; the manager's last error
// says so, for the update dialog.
#pragma once

inline constexpr char kUpdateInstallCancelled[] = "update_install_cancelled";
