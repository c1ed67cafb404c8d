// Release keys made for a test, and files signed with them.
#pragma once

#include <QByteArray>
#include <QString>

namespace helper_test {

struct TestKey {
    QByteArray privatePem;
    QByteArray publicPem;
    static TestKey generate();
};

// The helper binary's bytes with its version stamp changed (same length).
QByteArray helperWithVersion(const QByteArray& version);

}  // namespace helper_test
