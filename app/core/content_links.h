// Which links a server-sent document (content pages, broadcasts) may open:
// the one rule the notices and the content screens share.
#pragma once

#include <QString>
#include <QStringList>

// The hosts links may point into, in the order they are checked: the
// service's two web domains, Telegram's short-link host, the App Store's and
// Google Play's web hosts (a build setting).
const QStringList& allowedContentHosts();

// True only for an absolute https URL without user information, on port 443
// (given or not), whose host is a plain lower-case ASCII name (no trailing
// dot, no IP literal) equal to an allowed host or inside one of them.
bool isAllowedContentUrl(const QString& text);
bool isAllowedContentUrl(const QString& text, const QStringList& hosts);
