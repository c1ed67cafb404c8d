// The kits' drop-down: a rounded field in the theme's field colours with a
// chevron, whose list opens in a panel of the theme's card colour. The
// platform's combo box draws a white box and a white list whatever the
// theme; this one is painted from the theme at paint time, so it follows a
// theme switch at once, in both themes.
#pragma once

#include <QComboBox>
#include <QPointer>

class KitDropDownList;

class KitDropDown : public QComboBox {
    Q_OBJECT
public:
    explicit KitDropDown(QWidget* parent = nullptr);
    ~KitDropDown() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;
    void hidePopup() override;

    // The route scale of the field (the list, a child of the window, draws at it too).
    double unit() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class KitDropDownList;
    // The width the shown entry's text has between the padding and the chevron.
    double textRoom() const;
    // An entry was picked in the list.
    void choose(int index);

    QPointer<KitDropDownList> list_;
    // The scale the last size was measured at: a field built, or measured,
    // before its page stood in the window's scale box is measured again once
    // shown there.
    mutable double measuredAt_ = 0;
};

// The open list of a drop-down: one row per entry, the current one marked;
// a child of the field's window over everything in it.
class KitDropDownList : public QWidget {
    Q_OBJECT
public:
    explicit KitDropDownList(KitDropDown* owner);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The rectangle of row `index`.
    QRect rowRect(int index) const;
    int rowAt(QPoint point) const;
    double px(double logical) const;

    KitDropDown* owner_;
    int hovered_ = -1;
};
