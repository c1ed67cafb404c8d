// The pipeline's HTTP function as an API client calls it (normally the
// pipeline's apiHttp).
#pragma once

#include "core/http_result.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

using ApiHttpFunction =
    std::function<QCoro::Task<HttpResult>(QString method, QUrl url, HttpHeaders headers, std::optional<QString> body)>;
