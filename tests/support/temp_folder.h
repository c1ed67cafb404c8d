// A temporary folder removed at the end of the test, with file helpers.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempFolder {
public:
    TempFolder();
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    // Absolute path of `relative` inside the folder.
    QString file(const QString& relative) const;
    // Writes `content` to `relative`, creating sub-folders; returns the path.
    QString write(const QString& relative, const QByteArray& content) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir dir_;
};
