// Why a TLS connection to the service was refused, in the user's words. Qt
// names the certificate's problems on the reply before the handshake fails;
// they are kept on the reply and read when the failure is told. Nothing here
// ignores any of them: what is refused stays refused.
#pragma once

#include <QList>
#include <QSslError>
#include <QString>

class QNetworkReply;

namespace ventorix {

// One sentence per kind of problem, in the order Qt names them, each once;
// empty for an empty list.
QString tlsProblemText(const QList<QSslError>& errors);

// Keeps on `reply` the words for `errors`, for tlsRefusal(). Connected to
// the access manager's sslErrors signal.
void keepTlsProblems(QNetworkReply* reply, const QList<QSslError>& errors);

// Why the reply's TLS handshake failed: the kept problems of its
// certificate, else one plain reason. Empty for a reply that did not fail
// its handshake.
QString tlsRefusal(const QNetworkReply* reply);

} // namespace ventorix
