// The HTTPS listener: httplib's server, plus a way to end the connections it
// keeps open between requests. httplib's stop() closes only the listening
// socket; a connection kept alive after a reply ends only when its keep-alive
// timeout runs out, and stop() waits for that. So the connections are tracked
// through public hooks (the pre-routing handler sees each request's TLS
// session; OpenSSL reports when a session is freed) and shut down at once.
#pragma once

#include <httplib.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

class TlsServer : public httplib::SSLServer {
public:
    // The certificate and key are referenced, not taken over. Installs the
    // pre-routing handler: do not set another.
    TlsServer(X509* cert, EVP_PKEY* key);

    // Shuts down every connection that has carried a request, and from now on
    // each one as its request arrives, so that threads waiting on a client
    // return at once. Call together with stop().
    void closeConnections();

    // The application protocols (ALPN) that clients offered in their
    // handshakes, each once, in the order first seen. The server itself
    // speaks HTTP/1.1 only, and agrees to "http/1.1" when it is offered.
    std::vector<std::string> offeredProtocols() const;

private:
    static int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outlen,
        const unsigned char* in, unsigned int inlen, void* arg);
    static int sessionIndex();
    static void forget(
        void* parent, void* data, CRYPTO_EX_DATA* exData, int index, long argl, void* argp);
    void track(SSL* ssl);
    void untrack(int sock);

    mutable std::mutex mutex_;
    std::set<int> sockets_;
    std::vector<std::string> offered_;
    bool closing_ = false;
};

} // namespace standin
