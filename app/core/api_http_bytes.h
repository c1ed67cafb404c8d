// The pipeline's byte-bodied HTTP function as a client calls it (normally
// the pipeline's apiHttpBytes).
#pragma once

#include "core/http_result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

using ApiHttpBytesFunction = std::function<QCoro::Task<HttpBytesResult>(QString method, QUrl url,
                                                                         std::optional<QByteArray> body,
                                                                         HttpHeaders headers)>;
