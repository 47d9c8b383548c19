// The HTTPS listener: httplib's server with a connection loop of our own, so
// that stop() can close idle keep-alive connections at once, and so that a
// query holding a literal '?' (which Qt leaves unencoded) is not refused.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace standin {

class TlsServer : public httplib::SSLServer {
public:
    // The certificate and key are referenced, not taken over.
    TlsServer(X509* cert, EVP_PKEY* key);

    // Shuts down every open connection and refuses new ones, so that threads
    // waiting on a client return at once. Call before stop().
    void closeConnections();

    // The request target exactly as the client sent it, still encoded.
    static std::string originalTarget(const httplib::Request& req);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool track(int sock);
    void untrack(int sock);

    std::mutex mutex_;
    std::set<int> sockets_;
    std::atomic<bool> closing_ { false };
};

} // namespace standin
