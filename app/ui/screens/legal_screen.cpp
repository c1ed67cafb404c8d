#include "ui/screens/legal_screen.h"

QString legalContentSlot(LegalKind kind)
{
    return kind == LegalKind::offer ? QStringLiteral("legal_offer") : QStringLiteral("legal_privacy");
}
