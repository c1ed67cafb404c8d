// The round flag of a two-letter country code: the image
// "assets/flags/<code>.png" beside the program, cut to a circle with a thin
// outline. A code without a flag, or an image that does not load, shows a
// globe in the muted text colour instead. A build that keeps its assets
// elsewhere names the folder as the toolkit's file search path "flags"
// (QDir::setSearchPaths), which is then read first.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class LocationFlag : public QWidget {
    Q_OBJECT
public:
    LocationFlag(QString code, double size, QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    // Where the flags are read from: the first folder of the search path
    // "flags", else beside the program.
    static QString flagFolder();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString code_;
    QImage image_;
};
