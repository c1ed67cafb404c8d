// The probe paths of the backend double. The service's probe answers an
// empty 204 to everyone, but marks it "x-via-tunnel: 1" only for a request
// that arrives from the tunnel's exit address: the core double's outbound
// connections leave from there, so the mark proves the request really went
// through the core. The captive-portal path answers an empty 204 unmarked.
#pragma once

#include "backend_double/backend_double.h"

namespace backend_double {

// Where the core double's outbound connections leave from by default.
inline constexpr const char* kTunnelExitAddress = "127.0.0.9";

inline constexpr const char* kProbePath = "/app/v1/generate_204";
inline constexpr const char* kCaptivePath = "/generate_204";

// Standing answers for GET of both paths, on every listener of `server`.
void serveProbePaths(BackendDouble& server, const QHostAddress& tunnelExit = QHostAddress(kTunnelExitAddress));

}  // namespace backend_double
