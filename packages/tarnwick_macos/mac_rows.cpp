// The work of the "tarnwick/mac" rows, one line per group of methods. A row
// without work still checks its arguments and answers "not implemented".
#include "tarnwick_macos/tarnwick_macos_plugin.h"

namespace tarnwick_macos {

void bindMacRows(TarnwickMacosPlugin& plugin)
{
    (void)plugin;
}

}  // namespace tarnwick_macos
