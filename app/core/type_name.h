// Type names of thrown objects, for trace fields and failure texts.
#pragma once

#include <QString>

#include <exception>

// The innermost name of a mangled type: "std::filesystem::__cxx11::filesystem_error"
// → "filesystem_error"; "unknown" for none.
QString shortTypeName(const char* mangled);
// The innermost type name of an exception object ("HelperUnresponsive").
QString typeNameOf(const std::exception& e);
// Inside a catch handler: the innermost type name of what was caught, also
// for objects that are no std::exception.
QString currentExceptionTypeName();
