#pragma once
// A MariaDB server of the test's own (scripts/mariadb-local on a free port, data in a temporary
// folder), for tests that stop and start the server. Stopped and removed when the object goes.

#include <string>

namespace orvex::test {

class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Starts the server unless it runs already; false when it does not come up.
    bool Start();
    // Stops it; false when it would not stop.
    bool Stop();
    bool Running() const { return running_; }
    // "127.0.0.1:PORT".
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }
    // Runs the mariadb client on the server (root, no password) with stdin from the file, or
    // with the statement: its exit status is 0.
    bool Client(const std::string& arguments) const;

private:
    static bool Run(const std::string& arguments);

    std::string root_;
    std::string folder_;
    int port_;
    bool running_ = false;
};

// A free TCP port on 127.0.0.1 (free when asked).
int FreePort();

} // namespace orvex::test
