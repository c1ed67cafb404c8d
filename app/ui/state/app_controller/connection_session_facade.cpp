// The controller's calls into the connection session for the parts of the
// client that still reach the running core through the controller.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
