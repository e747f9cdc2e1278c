#pragma once
// Raw HTTP/1.1 over a loopback socket, for requests no client library sends
// (malformed, stalled, pipelined) and for seeing how the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <string>

namespace pindra::testing {

// A connected socket, closed with the object; -1 when the connection failed.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes the connection or nothing more
    // comes for `quiet`; closed() tells which.
    std::string receive(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
        std::string out;
        char buf[4096];
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool closed() const { return closed_; }
    // Whether anything (data or the close) has arrived, without waiting.
    bool heardFrom() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_;
    bool closed_ = false;
};

// Sends raw bytes and returns the whole answer (the request asks the server to close).
inline std::string rawExchange(int port, const std::string& request) {
    RawConnection c(port);
    if (!c.ok() || !c.send(request)) return "";
    return c.receive();
}

// The first answer in a text received: status, headers (names in lower case), body.
struct RawAnswer {
    int status = -1;
    std::map<std::string, std::string> headers;
    std::string body;
    std::size_t size = 0;  // bytes of the answer; what follows is another one

    static RawAnswer parse(const std::string& text) {
        RawAnswer a;
        auto headEnd = text.find("\r\n\r\n");
        if (text.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return a;
        a.status = std::stoi(text.substr(9, 3));
        for (auto at = text.find("\r\n") + 2; at < headEnd;) {
            auto end = text.find("\r\n", at);
            auto line = text.substr(at, end - at);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            at = end + 2;
        }
        std::size_t length = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
        a.body = text.substr(headEnd + 4, length);
        a.size = headEnd + 4 + length;
        return a;
    }
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

}  // namespace pindra::testing
