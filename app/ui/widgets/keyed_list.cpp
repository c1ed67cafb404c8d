#include "ui/widgets/keyed_list.h"

#include <QVBoxLayout>

BlockSlot::BlockSlot(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setVisible(false);
}

void BlockSlot::clear()
{
    if (block_) {
        layout()->removeWidget(block_);
        block_->hide();
        block_->deleteLater();
    }
    block_ = nullptr;
    kind_.clear();
    setVisible(false);
}

void BlockSlot::place(const QString& kind, QWidget* block)
{
    if (block_ && block_ != block) {
        layout()->removeWidget(block_);
        block_->hide();
        // Later: a click inside the old block may be what changed the kind.
        block_->deleteLater();
    }
    block_ = block;
    kind_ = kind;
    layout()->addWidget(block);
    block->setVisible(true);
    setVisible(true);
}
