// A library with known exported symbols, loaded by the tests where the
// window program loads App: it records the calls of its App entry.
#include <QString>
#include <QStringList>
#include <QWidget>

namespace {
int entryCalls = 0;
QStringList entryArguments;
QWidget* entryHost = nullptr;
}  // namespace

extern "C" {

// A function, not a variable: a process may load several copies of this
// library (one per test bundle), and the address sanitizer stops a process
// in which one exported variable is defined twice.
int tw_probe_present() { return 1; }

int tarnwick_app_main(int argc, const char* const* argv, QWidget* host)
{
    ++entryCalls;
    entryArguments.clear();
    for (int i = 0; i < argc; ++i)
        entryArguments.append(QString::fromLocal8Bit(argv[i]));
    entryHost = host;
    return 0;
}

int tw_probe_entry_calls() { return entryCalls; }
QStringList* tw_probe_entry_arguments() { return &entryArguments; }
QWidget* tw_probe_entry_host() { return entryHost; }
}
