// Placeholders of the page chrome of the design kit that the shell wraps
// its tab stack in: the back registry, the back scope and the corner with
// the back pill. Built to what the shell needs of them.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

// The back handlers of the sub-pages inside the tab screens.
class BackHost {
public:
    void add(QWidget* page, std::function<void()> onBack);
    void remove(QWidget* page);
    // The back action of the last registered page that is alive and visible; null when none.
    std::function<void()> step() const;

private:
    std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> handlers_;
};

// A scope with a back label, an on-back action, the host and whether it is on.
class DetailBackScope : public QWidget {
    Q_OBJECT
public:
    DetailBackScope(QWidget* child, QString label, std::function<void()> onBack, BackHost* host);
    void setEnabledScope(bool enabled) { enabledScope_ = enabled; }
    bool enabledScope() const { return enabledScope_; }
    const QString& label() const { return label_; }
    BackHost* host() const { return host_; }
    void back() const
    {
        if (onBack_)
            onBack_();
    }
    static DetailBackScope* of(const QWidget* context);

private:
    QString label_;
    std::function<void()> onBack_;
    BackHost* host_;
    bool enabledScope_ = false;
};

// The child full size, with a back pill in the top-start corner while an on-back action is given.
class BackCorner : public QWidget {
    Q_OBJECT
public:
    BackCorner(QWidget* child, QString label, const QString& key);
    void setOnBack(std::function<void()> onBack);
    QPushButton* pill() const { return pill_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    QPushButton* pill_;
    std::function<void()> onBack_;
};
