// The legal documents of the service, in the order the page switches
// between them; each is published in its own content slot.
#pragma once

#include <QString>

enum class LegalKind { offer, privacy };

// "legal_offer" or "legal_privacy".
QString legalContentSlot(LegalKind kind);
