// The one place where a stored file is made to survive a power cut, shared by
// both deliverables: the app's file-backed stores and the window program's
// owner-only keychain file write and remove through it. Flushing a file's
// bytes is not enough: a rename or an unlink lives in the folder, so the
// folder is flushed after every change of a name, or the old file comes back
// after the power returns.
//
// The two flushes go through a port, so a test can see exactly what was
// flushed and in which order; the system port calls fsync.
#pragma once

#include <QByteArray>
#include <QString>

class FileSync {
public:
    virtual ~FileSync() = default;
    // Flushes the bytes of the open file `fd` (named `path`); 0 or the errno.
    virtual int syncFile(int fd, const QString& path) = 0;
    // Flushes the names in `folder`; 0 or the errno.
    virtual int syncFolder(const QString& folder) = 0;
};

// fsync on the file and on the folder, opened read-only.
FileSync& systemFileSync();

// Replaces `path` with `bytes`: they go to "<path>.tmp" (a leftover removed
// first, created anew with `mode`, never through a link), the file is flushed,
// renamed over `path`, and the folder flushed. 0, or the errno of the step
// that failed; on failure the old file is untouched and the temporary one gone.
int replaceFileDurably(const QString& path, const QByteArray& bytes, unsigned mode, FileSync& sync = systemFileSync());

// Removes `path` and flushes its folder. An absent file is no error and
// changes no folder. 0 or the errno.
int removeFileDurably(const QString& path, FileSync& sync = systemFileSync());

// Makes `folder` and every missing folder above it, the last one with `mode`
// and the others as the umask allows; each new folder's name is flushed in
// its parent, so a file stored in it right after is not lost with the folder
// it lives in. A folder that exists already is no error and flushes nothing;
// a name that exists and is no folder is ENOTDIR. 0 or the errno.
int makeFolderDurably(const QString& folder, unsigned mode = 0777, FileSync& sync = systemFileSync());

// Writes every byte to `fd`, retrying short and interrupted writes; 0 or the errno.
int writeAllBytes(int fd, const QByteArray& bytes);

// The folder a file's name lives in.
QString folderOfFile(const QString& path);
