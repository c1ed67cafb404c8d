// The bundle swap that both update routes share: the app's own when it may
// write the install folder, and the root installer's (which links this and
// nothing else of the app, so it loads no library from the folder it
// replaces).
#pragma once

#include "core/dmg_update.h"
#include "core/sinks.h"

#include <QString>

#include <optional>

// "Tarnwick.app": the bundle at the image's root.
inline constexpr char kDmgBundleName[] = "Tarnwick.app";

// The file operations of staging and swapping, a port so that any one step
// can be made to fail. Each answers 0 or the errno of the failure.
class DmgFileOps {
public:
    virtual ~DmgFileOps() = default;
    virtual int rename(const QString& from, const QString& to);
    // Trades the two names in one step (renameat2 with RENAME_EXCHANGE).
    virtual int exchange(const QString& a, const QString& b);
    // Deletes a file or a whole folder without following links; true when
    // nothing is left under the name.
    virtual bool removeAll(const QString& path);
};

// The version names a folder next to the installed bundle, so it must stay
// one plain name.
bool isPlainVersionName(const QString& version);
// A value of the bundle's "bundle-info.json" (trimmed, not empty).
std::optional<QString> bundleInfoValue(const QString& bundle, const QString& key);
// Puts `staged` in `target`'s place: one exchange where the file system has
// it, else `target` to `old` and `staged` to `target`, moving `old` back when
// the second step fails. The old bundle is deleted afterwards. Nothing when
// the new bundle is in place, else `swapFailed` with `target` unchanged.
std::optional<DmgOutcome> swapBundleFolders(DmgFileOps& ops, const QString& staged, const QString& target, const QString& old,
                                            const LogSink& log);
