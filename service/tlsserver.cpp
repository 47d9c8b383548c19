#include "tlsserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace standin {

namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr int kKeepAliveMs = 5000;
constexpr int kMaxRequestsPerConnection = 100;

bool waitFor(int sock, short events, int timeoutMs)
{
    pollfd p { sock, events, 0 };
    return ::poll(&p, 1, timeoutMs) > 0;
}

void endpoint(int sock, bool remote, std::string& ip, int& port)
{
    sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    const int rc = remote ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                          : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0)
        return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
            NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

// One TLS connection as httplib's stream. While the request line of a request
// is being read, every '?' after the first is passed on as "%3F": httplib
// refuses a target with two '?', which a standard decoder reads the same way.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(SSL* ssl, int sock) : ssl_(ssl), sock_(sock) { }

    void beginRequest()
    {
        inRequestLine_ = true;
        seenQuery_ = false;
        requestLine_.clear();
    }
    const std::string& requestLine() const { return requestLine_; }

    bool waitForRequest(int timeoutMs) const
    {
        return readable() || waitFor(sock_, POLLIN, timeoutMs);
    }

    bool is_readable() const override { return readable() || waitFor(sock_, POLLIN, kIoTimeoutMs); }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, kIoTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (offset_ == pending_.size()) {
            pending_.clear();
            offset_ = 0;
            if (!is_readable())
                return -1;
            char buf[4096];
            ERR_clear_error();
            const int n = SSL_read(ssl_, buf, static_cast<int>(std::min(size, sizeof buf)));
            if (n <= 0)
                return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            take(buf, static_cast<std::size_t>(n));
        }
        const std::size_t n = std::min(size, pending_.size() - offset_);
        std::copy_n(pending_.data() + offset_, n, ptr);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (!is_writable())
            return -1;
        ERR_clear_error();
        const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        return n > 0 ? n : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        endpoint(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        endpoint(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    bool readable() const { return offset_ < pending_.size() || SSL_pending(ssl_) > 0; }

    void take(const char* data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (inRequestLine_) {
                if (requestLine_.size() < 65536)
                    requestLine_ += c;
                if (c == '\n') {
                    inRequestLine_ = false;
                } else if (c == '?') {
                    if (seenQuery_) {
                        pending_ += "%3F";
                        continue;
                    }
                    seenQuery_ = true;
                }
            }
            pending_ += c;
        }
    }

    SSL* ssl_;
    int sock_;
    std::string pending_;
    std::size_t offset_ = 0;
    bool inRequestLine_ = false;
    bool seenQuery_ = false;
    std::string requestLine_;
};

void setSocketOptions(int sock)
{
    timeval tv { kIoTimeoutMs / 1000, 0 };
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Headers and body go out as separate writes; without this the body
    // waits for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TlsServer::TlsServer(X509* cert, EVP_PKEY* key) : httplib::SSLServer(cert, key)
{
    // Only for the Keep-Alive header that httplib writes: the loop below decides.
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveMs / 1000);
}

void TlsServer::closeConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (int sock : sockets_)
        ::shutdown(sock, SHUT_RDWR);
}

std::string TlsServer::originalTarget(const httplib::Request& req)
{
    if (!req.ssl)
        return req.target;
    const auto* strm = static_cast<const TlsStream*>(SSL_get_app_data(req.ssl));
    if (!strm)
        return req.target;
    std::string line = strm->requestLine();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string::npos || last == first)
        return req.target;
    return line.substr(first + 1, last - first - 1);
}

bool TlsServer::track(int sock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
        return false;
    sockets_.insert(sock);
    return true;
}

void TlsServer::untrack(int sock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(sock);
}

bool TlsServer::process_and_close_socket(socket_t sock)
{
    bool ok = false;
    if (track(sock)) {
        setSocketOptions(sock);
        ERR_clear_error();
        SSL* ssl = SSL_new(ssl_context());
        if (ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
            TlsStream strm(ssl, sock);
            SSL_set_app_data(ssl, &strm);
            for (int left = kMaxRequestsPerConnection; left > 0 && !closing_; --left) {
                if (!strm.waitForRequest(kKeepAliveMs))
                    break;
                strm.beginRequest();
                bool closed = false;
                ok = process_request(strm, left == 1 || closing_, closed,
                    [ssl](httplib::Request& req) { req.ssl = ssl; });
                if (!ok || closed)
                    break;
            }
            SSL_set_app_data(ssl, nullptr);
            if (ok && !closing_)
                SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        untrack(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace standin
