#include "ui/stand_ins/back_chrome.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

void BackHost::add(QWidget* page, std::function<void()> onBack)
{
    handlers_.emplace_back(page, std::move(onBack));
}

void BackHost::remove(QWidget* page)
{
    std::erase_if(handlers_, [page](const auto& h) { return h.first == page || !h.first; });
}

std::function<void()> BackHost::step() const
{
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
        if (it->first && it->first->isVisible())
            return it->second;
    }
    return {};
}

DetailBackScope::DetailBackScope(QWidget* child, QString label, std::function<void()> onBack, BackHost* host)
    : label_(std::move(label)), onBack_(std::move(onBack)), host_(host)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

DetailBackScope* DetailBackScope::of(const QWidget* context)
{
    for (QWidget* w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<DetailBackScope*>(w))
            return scope;
    }
    return nullptr;
}

BackCorner::BackCorner(QWidget* child, QString label, const QString& key) : child_(child)
{
    child_->setParent(this);
    pill_ = new QPushButton(label, this);
    pill_->setObjectName(key);
    pill_->hide();
    connect(pill_, &QPushButton::clicked, this, [this] {
        if (onBack_)
            onBack_();
    });
}

void BackCorner::setOnBack(std::function<void()> onBack)
{
    onBack_ = std::move(onBack);
    pill_->setVisible(bool(onBack_));
    pill_->raise();
}

void BackCorner::resizeEvent(QResizeEvent*)
{
    child_->setGeometry(rect());
    pill_->adjustSize();
    pill_->move(8, 8);
}
