// The small sentence under every pay button: paying means accepting the
// offer and the privacy policy, the two document names as links.
#pragma once

#include "ui/screens/legal_screen.h"
#include "ui/strings.h"

#include <QLabel>

#include <functional>
#include <optional>
#include <vector>

class AppController;

class PaymentLegalLine : public QLabel {
    Q_OBJECT
public:
    // One run of the sentence: plain text, or a link to a document.
    struct Span {
        QString text;
        std::optional<LegalKind> link;
        bool operator==(const Span&) const = default;
    };

    // `textKey` is "payment_legal", or "payment_legal_renew" on renewal screens.
    PaymentLegalLine(Strings strings, std::function<void(LegalKind)> onOpen,
                     QString textKey = QStringLiteral("payment_legal"), Qt::Alignment textAlign = Qt::AlignHCenter,
                     QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Runs a tapped link ("legal:offer", "legal:privacy").
    void openLink(const QString& href);
    void applyModel();
    // The small body text at the scale the line is shown at.
    QFont styleFont() const;

    Strings strings_;
    std::function<void(LegalKind)> onOpen_;
    QString textKey_;
};

// Pushes the document `kind` as a detail page labelled "back", over the route `context` sits in.
void openPaymentLegal(QWidget* context, AppController& controller, LegalKind kind);
