// The server's core-log lever: how much of the core's log the client keeps.
#pragma once

// In index order; the heartbeat reads the lever, the configuration generator
// picks the core's log level from it.
enum class CoreLogMode { full, redacted, stats, off };
