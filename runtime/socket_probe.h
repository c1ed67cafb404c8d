// Whether a program listens on a unix socket, asked without a word sent.
#pragma once
#include <QString>

namespace socket_probe {

// True while a listener holds the socket at `path`: the connect succeeds
// (the kernel queues it until the listener accepts) or is turned away only
// because that queue is full. A socket file a stopped program left behind
// refuses it; so does a path too long for a socket address.
bool unixSocketAnswers(const QString& path);

}  // namespace socket_probe
