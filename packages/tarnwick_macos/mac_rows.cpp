// The work of the "tarnwick/mac" rows, one line per group of methods. A row
// without work still checks its arguments and answers "not implemented".
#include "tarnwick_macos/keychain_rows.h"
#include "tarnwick_macos/system_fact_rows.h"
#include "tarnwick_macos/tarnwick_macos_plugin.h"

namespace tarnwick_macos {

void bindMacRows(TarnwickMacosPlugin& plugin)
{
    bindKeychainRows(plugin);
    bindSystemFactRows(plugin);
}

}  // namespace tarnwick_macos
