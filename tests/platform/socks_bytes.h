// Byte strings written as lists of numbers, as SOCKS messages are read.
#pragma once

#include <QByteArray>

#include <initializer_list>

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}
