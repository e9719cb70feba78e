/*
 * Builds throw-away TLS material by running the openssl command several times. makeCertificates
 * makes a self-signed CA, then a server key and signing request, then an extension file listing
 * the alternative names, and finally has the CA sign the server certificate. runOpenssl is the one
 * launcher and turns a missing program, a hang or a nonzero exit into an error string. The CA key
 * and all intermediate files are removed whatever the outcome, so a good run leaves only the CA
 * certificate, the server certificate and the server key. findCertificates only checks that those
 * three names exist.
 */
#include "StandinCertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace standin {

namespace {

// Looks openssl up on the PATH at each call. Output and errors are merged so that a failure
// message can quote everything openssl printed.
bool runOpenssl(const QStringList &arguments, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        *error = QStringLiteral("the openssl command is not installed");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A start fails by itself when it fails; openssl ends in well under a
    // second, but a loaded machine may leave it waiting long: a wide ceiling.
    if (!p.waitForStarted(-1) || !p.waitForFinished(10 * 60 * 1000)) {
        *error = QStringLiteral("openssl did not run: %1").arg(p.errorString());
        return false;
    }
    // A crash counts as a failure even with exit code 0. The message names the subcommand, which
    // is the first argument, e.g. "openssl x509 failed: …".
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool writeText(const QString &path, const QByteArray &text, QString *error)
{
    QFile f(path);
    // A short write is treated like a failed open, so a partly written extension file never lets
    // the signing step go on.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Read and write for the owner only; used for both key files.
const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool makeCertificates(const QString &folder, const QString &prefix, const QStringList &dnsNames,
                      const QStringList &ipAddresses, CertificateSet *out, QString *error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // All files share one base path: folder "/tmp/c" with prefix "web" gives /tmp/c/web-ca.pem,
    // /tmp/c/web-server.key and so on.
    const QString base = QDir(folder).absoluteFilePath(prefix);
    const QString caKey = base + QStringLiteral("-ca.key");
    const QString caCert = base + QStringLiteral("-ca.pem");
    const QString serverKey = base + QStringLiteral("-server.key");
    const QString serverCsr = base + QStringLiteral("-server.csr");
    const QString serverCert = base + QStringLiteral("-server.pem");
    const QString extensions = base + QStringLiteral("-server.ext");
    const QString serial = base + QStringLiteral("-ca.srl");

    QStringList names;
    for (const QString &d : dnsNames)
        names << QStringLiteral("DNS:") + d;
    for (const QString &ip : ipAddresses)
        names << QStringLiteral("IP:") + ip;
    // The common name is the first DNS name, else the first IP address, else "kesta-standin". With
    // no names at all, the subjectAltName list is empty.
    const QString commonName = dnsNames.value(0, ipAddresses.value(0, QStringLiteral("kesta-standin")));

    // Keys are created owner-only: openssl writes them with the umask.
    for (const QString &k : {caKey, serverKey}) {
        // Any old key is removed first, so the file is created fresh here and narrowed to the
        // owner before openssl writes into it.
        QFile::remove(k);
        QFile f(k);
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(ownerOnly)) {
            *error = QStringLiteral("cannot create %1").arg(k);
            return false;
        }
    }
    // Options shared by both key generations: a new P-256 elliptic-curve key, written without a
    // passphrase (-nodes).
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The four steps are chained with &&, so the first failure skips the rest and leaves its
    // message in error. The CA lasts 30 days and is marked as able to sign certificates.
    bool ok = runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                             + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caCert,
                                           QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                           QStringLiteral("/CN=KESTA stand-in throw-away test CA (%1)").arg(prefix),
                                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                         error)
              && runOpenssl(QStringList{QStringLiteral("req")} + ec
                                + QStringList{QStringLiteral("-keyout"), serverKey, QStringLiteral("-out"), serverCsr,
                                              QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName},
                            error)
              && writeText(extensions,
                           "subjectAltName=" + names.join(QLatin1Char(',')).toLatin1()
                               + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                                 "extendedKeyUsage=serverAuth\n",
                           error)
              && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), serverCsr,
                             QStringLiteral("-CA"), caCert, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"),
                             QStringLiteral("-CAserial"), serial, QStringLiteral("-out"), serverCert, QStringLiteral("-days"),
                             QStringLiteral("30"), QStringLiteral("-extfile"), extensions},
                            error);
    // The CA has signed what it is for; its key goes at once.
    QFile::remove(caKey);
    // This cleanup runs on success and on failure alike, so a failed run leaves no request,
    // extension or serial file behind.
    QFile::remove(serverCsr);
    QFile::remove(extensions);
    QFile::remove(serial);
    if (!ok)
        return false;
    // Sets the permissions again after openssl has written the key, so the key stays owner-only
    // whatever openssl did.
    QFile::setPermissions(serverKey, ownerOnly);
    out->caCertificate = caCert;
    out->serverCertificate = serverCert;
    out->serverKey = serverKey;
    return true;
}

bool makeLoopbackCertificates(const QString &folder, const QString &prefix, CertificateSet *out, QString *error)
{
    return makeCertificates(folder, prefix, {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")}, out, error);
}

// Creates nothing and does not read the files, so an expired or mismatched set still counts as
// found. out is left untouched when any of the three files is missing.
bool findCertificates(const QString &folder, const QString &prefix, CertificateSet *out)
{
    const QString base = QDir(folder).absoluteFilePath(prefix);
    CertificateSet s{base + QStringLiteral("-ca.pem"), base + QStringLiteral("-server.pem"),
                     base + QStringLiteral("-server.key")};
    if (!QFileInfo::exists(s.caCertificate) || !QFileInfo::exists(s.serverCertificate)
        || !QFileInfo::exists(s.serverKey))
        return false;
    *out = s;
    return true;
}

} // namespace standin
