#include "backend_double/probe_routes.h"

namespace backend_double {

void serveProbePaths(BackendDouble& server, const QHostAddress& tunnelExit)
{
    server.answerWith(QStringLiteral("GET"), QString::fromLatin1(kProbePath),
                      [tunnelExit](const RecordedRequest& request) {
                          Answer a = Answer::empty(204).withHeader("Content-Length", "0");
                          if (request.peerAddress.isEqual(tunnelExit, QHostAddress::TolerantConversion))
                              a.withHeader("x-via-tunnel", "1");
                          return a;
                      });
    server.answer(QStringLiteral("GET"), QString::fromLatin1(kCaptivePath),
                  Answer::empty(204).withHeader("Content-Length", "0"));
}

}  // namespace backend_double
