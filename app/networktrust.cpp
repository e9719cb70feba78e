#include "appsettings.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace appsettings {

bool trustDeploymentCa(const DeploymentValues &values, QString *error)
{
    if (values.cafile.isEmpty())
        return true;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(values.cafile, QSsl::Pem);
    if (extra.isEmpty()) {
        *error = QStringLiteral("The CA file \"%1\" named by the deployment settings holds no certificate.")
                     .arg(values.cafile);
        return false;
    }
    // Setting the list ends the loading of system certificates on demand, so
    // the system's are listed too: a public server stays trusted.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &c : conf.caCertificates() + extra)
        if (!all.contains(c))
            all << c;
    conf.setCaCertificates(all);
    QSslConfiguration::setDefaultConfiguration(conf);
    return true;
}

} // namespace appsettings
