// A throw-away certificate authority for talking TLS to the doubles on
// 127.0.0.1: a CA and one server certificate for "localhost" and the
// loopback addresses 127.0.0.1 to 127.0.0.5 and ::1, made fresh in memory.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace backend_double {

class TestCertificateAuthority {
public:
    // Throws std::runtime_error when the TLS library cannot make the keys.
    TestCertificateAuthority();

    // One per process, made on first use and already trusted.
    static const TestCertificateAuthority& shared();

    const QSslCertificate& caCertificate() const { return ca_; }
    const QSslCertificate& serverCertificate() const { return serverCert_; }
    const QSslKey& serverKey() const { return serverKey_; }

    // Adds the CA to this process's default TLS trust.
    void trustInProcess() const;
    // Writes "ca.pem", "server.pem" and "server.key" into `folder`.
    bool writePem(const QString& folder) const;

private:
    QSslCertificate ca_;
    QSslCertificate serverCert_;
    QSslKey serverKey_;
};

}  // namespace backend_double
