// Stops cores left running by an earlier helper process.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace helper::OrphanSweeper {

// Number of orphaned cores found; blocks up to graceMs plus one polling step.
int sweep(const QString& corePath, int graceMs, const std::function<void(const QString&)>& log);

// Processes whose executable is exactly the canonical form of the path.
std::vector<int> pids(const QString& runningExactly);

QString canonical(const QString& path);

}  // namespace helper::OrphanSweeper
