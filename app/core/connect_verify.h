// Judgements over probe outcomes and probe answers that do not touch the
// network: what counts as connectivity, how an HTTP answer of a tunnel
// probe is classified, and how a server's answer is made safe to log.
#pragma once

#include "platform/net_probes_io.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Whether a failed probe with this outcome code still shows that the
// network and the path work (an HTTP answer, a TLS or a refused/reset
// connection all needed a working path).
bool provesConnectivity(const QString& code);

// The captive-portal probe: an empty 204 is success, any other answer below
// 500 "no_204", 500 and above "http_5xx" with the status, server and the
// first body bytes, sanitised.
ProbeOutcome classifyTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                     const std::optional<QString>& server, int status);
// The service's own probe: success also needs "x-via-tunnel" to be exactly
// "1" (after trimming); a 5xx is told apart by classifyHttp5xxOrigin.
ProbeOutcome classifyPrimaryTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                            const std::optional<QString>& server, int status,
                                            const std::optional<QString>& viaTunnel);
// The pinned probe's head: its body counts as empty when no body byte came
// and "content-length" is absent, not a number, or 0.
ProbeOutcome classifyPinnedHead(const HttpHead& head, qint64 ms);
// "probe_5xx" when the probe host's own web server made the answer (an
// nginx server text with an empty or HTML body), "http_5xx" otherwise.
QString classifyHttp5xxOrigin(const std::optional<QString>& body, const std::optional<QString>& server);

// The first 64 body bytes as printable ASCII ("." for the rest); nothing
// for no bytes.
std::optional<QString> sanitizeRespHead(const QByteArray& bytes);
// A trimmed server text the same way; nothing for an absent or empty one.
std::optional<QString> sanitizeRespServer(const std::optional<QString>& text);
