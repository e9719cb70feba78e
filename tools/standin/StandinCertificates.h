#pragma once

#include <QString>
#include <QStringList>

// Throw-away TLS material for the stand-in: a test CA made on the spot and a
// server certificate it signs. Nothing of it is kept in the source tree; the
// CA's private key is deleted as soon as the server certificate is signed,
// so the CA can vouch for nothing else. Made with the openssl command.
namespace standin {

struct CertificateSet
{
    QString caCertificate;     // PEM: what the program is told to trust
    QString serverCertificate; // PEM
    QString serverKey;         // PEM, unencrypted, owner-only
};

// Writes <prefix>-ca.pem, <prefix>-server.pem and <prefix>-server.key into
// folder. The server certificate names the given DNS names and IP addresses.
bool makeCertificates(const QString &folder, const QString &prefix, const QStringList &dnsNames,
                      const QStringList &ipAddresses, CertificateSet *out, QString *error);

// The set for the loopback: localhost and 127.0.0.1.
bool makeLoopbackCertificates(const QString &folder, const QString &prefix, CertificateSet *out, QString *error);

// An existing set in folder (all three files present), for reuse across runs.
bool findCertificates(const QString &folder, const QString &prefix, CertificateSet *out);

} // namespace standin
