// What a thrown error says, as the product's own logs and reports read it:
// the what() text, without the ", path = '...'" a FileSystemError adds (a
// test's temp folder differs from run to run).
#pragma once

#include <QString>

#include <exception>

inline QString thrownText(const std::exception& e)
{
    const QString text = QString::fromUtf8(e.what());
    const qsizetype at = text.indexOf(QStringLiteral(", path = '"));
    return at < 0 ? text : text.left(at);
}

// "<name>: <message>" of an argument refusal, whose text is
// "InvalidArgument: <name>: <message>: <value>" (for a message without ": ").
inline QString refusedArgument(const std::exception& e)
{
    return QString::fromUtf8(e.what()).section(QStringLiteral(": "), 1, 2);
}
