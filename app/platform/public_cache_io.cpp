#include "platform/public_cache_io.h"

#include "platform/app_paths.h"

std::unique_ptr<FileSecureStorage> buildPublicCacheStorage()
{
    const auto dir = AppPaths::sub(AppPaths::resolve(), QStringLiteral("cache"));
    if (!dir)
        return nullptr;
    return std::make_unique<FileSecureStorage>(*dir);
}
