// Why a TLS connection to the service was refused, in the user's words. Qt
// names the certificate's problems before the handshake fails; the access
// manager keeps them for the reply until the failure is told. Nothing here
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

// Why the reply's TLS handshake failed: `problems`, the words
// tlsProblemText() gave for its certificate's problems, else one plain
// reason. Empty for a reply that did not fail its handshake.
QString tlsRefusal(const QNetworkReply* reply, const QString& problems);

} // namespace ventorix
