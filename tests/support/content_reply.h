// Puts a content reply in place as a restart finds it: the reply text kept in
// the keychain's "content" entry, which the content service reads back when it
// starts. Screens' tests use it to show documents the server would have sent,
// without reaching into the service.
#pragma once

#include "support/controller_harness.h"

#include "ui/content/content_model.h"
#include "ui/content/content_store.h"

#include <QString>

// False, and nothing is kept, when `body` is not a content reply.
inline bool adoptContentReply(ControllerHarness& h, const QString& body)
{
    const std::optional<ContentBundle> parsed = parseContentBody(body);
    if (!parsed)
        return false;
    ContentCacheEntry entry;
    entry.rev = parsed->rev;
    entry.fetchedAt = h.clock.wall()();
    entry.body = body;
    h.run(h.storage->write(QStringLiteral("content"), encodeContentCache(entry)));
    h.run(h->content().start());
    return h->content().body() == body;
}
