#include "platform/os_version_io.h"

#include "platform/mac/mac_os_facts.h"

QString osVersionHeader()
{
    static const QString header = macOsVersionHeader();
    return header;
}
