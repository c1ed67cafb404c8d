// The core's log on standard output, in its own shape:
// "<+hhmm> <yyyy-MM-dd HH:mm:ss> LEVEL text" with time stamps on, "LEVEL text"
// without. Lines below the configured level are dropped, except those the
// client must always see (statistics and failure lines).
#pragma once

#include <QString>

#include <optional>

class CoreLog {
public:
    enum class Level { trace, debug, info, warn, error, fatal, panic };

    CoreLog() = default;
    CoreLog(const QString& level, bool timestamp, bool disabled);

    void line(Level level, const QString& text);
    // Written whatever the configured level (still stamped).
    void always(Level level, const QString& text);
    // Written as it stands, without stamp or level (Go runtime crash output).
    void raw(const QString& text, bool toStderr);

    static std::optional<Level> levelOf(const QString& word);
    static QString stamp();

private:
    void write(Level level, const QString& text);

    Level threshold_ = Level::info;
    bool timestamp_ = true;
    bool disabled_ = false;
};
