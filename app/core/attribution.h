// Validators of the install-attribution records.
#pragma once

#include <QString>

// 1 to 128 UTF-16 code units, none of them U+0000 to U+001F or U+007F.
bool isAttributionCampaignId(const QString& value);
