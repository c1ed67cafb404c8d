#include "platform/start_error_io.h"

#include "platform/mac/helper_client.h"
#include "platform/mac/mac_core_process.h"

#include <filesystem>
#include <system_error>

std::optional<QString> coreStartErrorCode(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code().value() == 0)
            return std::nullopt;
        return QString::number(e.code().value());
    } catch (const std::system_error& e) {
        return QString::number(e.code().value());
    } catch (const CoreProcessException& e) {
        return e.code;
    } catch (const HelperUnresponsive& e) {
        return e.linkLost ? QStringLiteral("link_lost") : QStringLiteral("no_reply");
    } catch (...) {
        return std::nullopt;
    }
}
