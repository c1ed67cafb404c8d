// The short code of a failed core start, for logs and telemetry.
#pragma once

#include <QString>

#include <exception>
#include <optional>

// An OS, process-start or file-system error (std::system_error and its
// std::filesystem::filesystem_error) gives its OS error code in decimal (a
// file-system error without one gives nothing); CoreProcessException its code;
// HelperUnresponsive "link_lost" or "no_reply"; anything else nothing.
std::optional<QString> coreStartErrorCode(std::exception_ptr error);
