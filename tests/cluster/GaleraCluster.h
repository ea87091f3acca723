#pragma once
// A Galera cluster of the test's own (scripts/galera-local, data in a temporary folder), with
// TLS certificates made by openssl for encrypted client links. Stopped and removed when the
// object goes.

#include <string>

namespace orvex::test {

// A certificate authority and certificates signed by it, made with openssl in folder.
class TestCertificates {
public:
    explicit TestCertificates(std::string folder) : folder_(std::move(folder)) {}
    // A self-signed authority "<name>-ca.pem" / "<name>-ca.key".
    bool MakeAuthority(const std::string& name);
    // "<name>.pem" / "<name>.key" signed by authority, with subjectAltName san
    // ("IP:127.0.0.1", "DNS:db.invalid").
    bool MakeCertificate(const std::string& name, const std::string& authority, const std::string& san);
    std::string Path(const std::string& file) const { return folder_ + "/" + file; }

private:
    std::string folder_;
};

class GaleraCluster {
public:
    GaleraCluster();
    ~GaleraCluster();
    GaleraCluster(const GaleraCluster&) = delete;
    GaleraCluster& operator=(const GaleraCluster&) = delete;

    // Starts nodes nodes with the extra server options (may be empty) and waits until all are
    // Synced; false when the cluster does not come up (why in Error()).
    bool Start(int nodes, const std::string& serverOptions = {});
    bool Stop();
    // "127.0.0.1:P1,127.0.0.1:P2,..." in node order.
    const std::string& Hosts() const { return hosts_; }
    std::string Host(int node) const; // 1-based
    int Pid(int node) const;          // 0 when not running
    bool Kill(int node);              // SIGKILL, waits until it is gone
    bool StartNode(int node);         // rejoins and is Synced
    // Runs a statement on node as root; its exit status is 0.
    bool Client(int node, const std::string& arguments) const;
    // First field of the first row, or empty on error.
    std::string Scalar(int node, const std::string& sql) const;
    const std::string& Folder() const { return folder_; }
    const std::string& Error() const { return error_; }

private:
    std::string Script(const std::string& arguments) const;
    std::string Capture(const std::string& command, int& status) const;

    std::string root_;
    std::string folder_;
    std::string options_;
    std::string hosts_;
    std::string error_;
    bool running_ = false;
};

} // namespace orvex::test
