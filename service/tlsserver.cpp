#include "tlsserver.h"

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

constexpr int kIoTimeoutSeconds = 5;
constexpr int kKeepAliveSeconds = 5;
constexpr int kMaxRequestsPerConnection = 100;

// What a tracked TLS session carries, so that its end can be told.
struct Connection {
    TlsServer* server;
    int sock;
};

} // namespace

TlsServer::TlsServer(X509* cert, EVP_PKEY* key) : httplib::SSLServer(cert, key)
{
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveSeconds);
    set_read_timeout(kIoTimeoutSeconds);
    set_write_timeout(kIoTimeoutSeconds);
    // Headers and body go out as separate writes; without this the body
    // waits for the client's delayed acknowledgement. Accepted connections
    // take the option over from the listening socket.
    set_tcp_nodelay(true);
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // The session is handed to handlers as const; only its ex data is set.
        track(const_cast<SSL*>(req.ssl));
        return HandlerResponse::Unhandled;
    });
    SSL_CTX_set_alpn_select_cb(ssl_context(), &TlsServer::selectProtocol, this);
}

int TlsServer::selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen,
    const unsigned char* in, unsigned int inlen, void* arg)
{
    auto* server = static_cast<TlsServer*>(arg);
    {
        std::lock_guard<std::mutex> lock(server->mutex_);
        // Length-prefixed names, as they come on the wire.
        for (unsigned int at = 0; at < inlen && at + 1 + in[at] <= inlen; at += 1 + in[at]) {
            std::string name(reinterpret_cast<const char*>(in + at + 1), in[at]);
            if (std::find(server->offered_.begin(), server->offered_.end(), name)
                == server->offered_.end())
                server->offered_.push_back(std::move(name));
        }
    }
    static const unsigned char http11[] = { 8, 'h', 't', 't', 'p', '/', '1', '.', '1' };
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, http11, sizeof http11, in, inlen)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

std::vector<std::string> TlsServer::offeredProtocols() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_;
}

int TlsServer::sessionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &TlsServer::forget);
    return index;
}

void TlsServer::forget(void*, void* data, CRYPTO_EX_DATA*, int, long, void*)
{
    // OpenSSL calls this for every session the process frees, Qt's too; only
    // the sessions tracked here carry data.
    auto* connection = static_cast<Connection*>(data);
    if (!connection)
        return;
    connection->server->untrack(connection->sock);
    delete connection;
}

void TlsServer::track(SSL* ssl)
{
    if (!ssl || SSL_get_ex_data(ssl, sessionIndex()))
        return;
    const int sock = SSL_get_fd(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) {
        ::shutdown(sock, SHUT_RDWR);
        return;
    }
    auto connection = std::make_unique<Connection>(Connection { this, sock });
    if (SSL_set_ex_data(ssl, sessionIndex(), connection.get()) != 1)
        return;
    connection.release();
    sockets_.insert(sock);
}

void TlsServer::untrack(int sock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(sock);
}

void TlsServer::closeConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    // A listed socket is still open: a session ends (and is unlisted) before
    // its socket is closed, as the close alert goes out over the socket.
    for (int sock : sockets_)
        ::shutdown(sock, SHUT_RDWR);
}

} // namespace standin
