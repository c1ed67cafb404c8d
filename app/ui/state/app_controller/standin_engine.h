// The connection engine's record that the controller names before the
// engine has it: the verdict of a node host's fresh lookup against the
// pinned address. The verification and health records, the reach marks and
// the core run are the engine's own. Same name, in an inline namespace (a
// file that sees both definitions fails to compile instead of mixing them);
// engine_ports.h is the one place that includes this, and it goes when the
// engine's own lands.
#pragma once

#include "core/connect_verify.h"
#include "core/core_run.h"
#include "core/fast_check.h"

inline namespace engine_standin {

// What a node host's fresh lookup says about the pinned address.
enum class DriftVerdict { silent, same, suspect, disagree, moved };

}  // namespace engine_standin
