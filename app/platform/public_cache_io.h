// The plain-file store of the large non-secret cache (the server's IP-range list).
#pragma once

#include "platform/secure_storage.h"

#include <memory>

// A store in the "cache" folder of the application-support root; nothing
// without a home folder.
std::unique_ptr<FileSecureStorage> buildPublicCacheStorage();
