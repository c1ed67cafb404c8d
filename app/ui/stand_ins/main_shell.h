// Placeholder of the main shell (tabs, navigation and back stack) until the
// shell itself is in the tree; it shows an empty page of the theme.
#pragma once

#include <QWidget>

class AppController;

class MainShell : public QWidget {
    Q_OBJECT
public:
    explicit MainShell(AppController& controller, QWidget* parent = nullptr);

    void applyModel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppController& controller_;
};
