// The window program's own switches, read before anything starts: "--version"
// and "--help" answer and end the program, an unknown switch ends it with a
// one-line error; every other argument (the program's switches, "tarnwick:"
// links, the toolkit's own options) goes on to the program as it came.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

struct CommandLineAnswer {
    int exitCode = 0;
    QString out;   // for standard output
    QString err;   // for standard error
};

class CommandLine {
public:
    // The answer that ends the program for `arguments` (the program path left
    // out); nothing when the program starts. `version` is the program's.
    static std::optional<CommandLineAnswer> answer(const QStringList& arguments, const QString& version);

private:
    // The help text "--help" prints.
    static QString help();
};

}  // namespace tarnwick_macos
