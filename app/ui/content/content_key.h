// A published document as part of a page's build key: its id and version and
// the very blocks it holds (the store keeps them until the next bundle), so a
// page made from it is made again only when the document really changed.
#pragma once

#include "ui/content/content_model.h"
#include "ui/widgets/keyed_list.h"

#include <optional>

inline BuildKey& operator<<(BuildKey& key, const std::optional<ContentDoc>& doc)
{
    if (!doc)
        return key << "no doc";
    key << doc->stateKey() << doc->title << doc->effectiveFrom << doc->blocks.size();
    for (const ContentBlockPtr& block : doc->blocks)
        key << static_cast<const void*>(block.get());
    return key;
}
