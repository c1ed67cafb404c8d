// The updater's three files in the state folder (AppPaths::stateDir):
// "update-download.json" (the kept download), "update-startup-attempt.json"
// (the install hand-off marker) and "update.json" (the signed channel's
// anti-rollback state). Writes go to "<file>.tmp", are flushed to disk and
// renamed over the target, so a failed write leaves the old file and a
// reader never sees half a document. Nothing here logs; callers do.
#pragma once

#include "core/update_state.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Null deletes the file. False on any error; never throws.
QCoro::Task<bool> writeDownloadedUpdate(std::optional<DownloadedUpdate> record);
// Null for a missing, unreadable or invalid file; never throws.
QCoro::Task<std::optional<DownloadedUpdate>> readDownloadedUpdate();

// Null deletes the file. False on any error; never throws.
QCoro::Task<bool> writeStartupUpdateAttempt(std::optional<StartupUpdateAttempt> marker);
// Null for a missing file. A file that reads but holds no valid marker throws
// FormatError "invalid startup update attempt state"; read and decode errors
// (FileSystemError, FormatError) reach the caller as they are.
QCoro::Task<std::optional<StartupUpdateAttempt>> readStartupUpdateAttempt();

// False on any error; never throws.
QCoro::Task<bool> writeRollbackState(RollbackState state);
// The default state for a missing, unreadable or invalid file; never throws.
QCoro::Task<RollbackState> readRollbackState();

