#include "core/type_name.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

QString shortTypeName(const char* mangled)
{
    if (!mangled)
        return QStringLiteral("unknown");
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

QString typeNameOf(const std::exception& e) { return shortTypeName(typeid(e).name()); }

QString currentExceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return shortTypeName(type ? type->name() : nullptr);
}
