#include "backend_double/content_endpoints.h"

namespace backend_double {

ContentEndpoints::ContentEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", kPath, [this](const RecordedRequest& r) {
        if (etag && r.header("If-None-Match") == *etag) {
            Answer answer = Answer::empty(304);
            answer.headers.append({"ETag", *etag});
            return answer;
        }
        Answer answer = Answer::text(200, body, contentType);
        if (etag)
            answer.headers.append({"ETag", *etag});
        return answer;
    });
}

Answer ContentEndpoints::rateLimited(const QByteArray& retryAfterS)
{
    return Answer::json(429, R"({"code":"rate_limited","context":{"retry_after_s":)" + retryAfterS + "}}");
}

Answer ContentEndpoints::status(int status)
{
    return Answer::json(status, R"({"code":"error"})");
}

}  // namespace backend_double
