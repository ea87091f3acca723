// Encrypted database links through Connector/C's own options, against a server of the test's own
// with certificates made by openssl: each TLS setting connects where it should and refuses where
// it must (no TLS offered, another authority, another host name), never falling back to plain
// text. Also the server list: a dead first entry is passed over.

#include "Database.h"
#include "GaleraCluster.h"
#include "PrivateServer.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// authority picks the CA file passed to the connection; connects is the expected result of Open.
struct TlsCase {
    const char* mode;
    const char* authority; // "" none, "good" the server's, "other" another one
    bool connects;
};

class TlsLink : public ::testing::Test {
protected:
    // Runs once for the whole suite. It makes two authorities and four certificates, then starts a
    // one-node cluster whose server presents server.pem from the good authority for IP 127.0.0.1.
    // The && chain stops at the first failure, so the cluster starts only when every certificate
    // was made.
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder("orvex-tls");
        // Path() ends in "/", and substr drops it before the path is handed to TestCertificates.
        certificates_ = new TestCertificates(folder_->Path().substr(0, folder_->Path().size() - 1));
        cluster_ = new GaleraCluster;
        ready_ = certificates_->MakeAuthority("good") && certificates_->MakeAuthority("other") &&
                 certificates_->MakeCertificate("server", "good", "IP:127.0.0.1") &&
                 certificates_->MakeCertificate("named", "good", "IP:127.0.0.1") &&
                 certificates_->MakeCertificate("misnamed", "good", "DNS:db.invalid") &&
                 certificates_->MakeCertificate("client", "good", "DNS:orvex-client");
        ready_ = ready_ && cluster_->Start(1, "--ssl-ca=" + certificates_->Path("good-ca.pem") +
                                                  " --ssl-cert=" + certificates_->Path("server.pem") +
                                                  " --ssl-key=" + certificates_->Path("server.key"));
        // The cluster's error is kept so that SetUp can show it in each test's failure.
        if (!ready_)
            why_ = cluster_->Error();
    }
    // Deletes in reverse order of creation, so the cluster goes before the certificate files it
    // was started with.
    static void TearDownTestSuite()
    {
        delete cluster_;
        delete certificates_;
        delete folder_;
    }
    void SetUp() override
    {
        ORVEX_REQUIRE_TEST_SERVER();
        // A failed suite setup fails each test with its reason, instead of letting the test run
        // against a server that is not there.
        ASSERT_TRUE(ready_) << "certificates or the TLS server: " << why_;
    }

    // Opens a connection to host with the TLS settings; its error when it does not open.
    static bool Connect(Database& db, const std::string& host, const std::string& mode, const std::string& authority,
                        const std::string& user = "root", const std::string& password = "")
    {
        // HostName may hold a comma-separated server list; the last test relies on this.
        SetConnectionParam(db.Params, "HostName", host);
        SetConnectionParam(db.Params, "User_Name", user);
        SetConnectionParam(db.Params, "Password", password);
        db.Tls.Mode = mode;
        // An empty authority leaves the CA path empty, so the connection gets no authority at all.
        db.Tls.CA = authority.empty() ? "" : certificates_->Path(authority + "-ca.pem");
        return db.Open();
    }
    // The Ssl_cipher status is empty on a plain link. A failed query, a missing row or a NULL
    // value gives "<error>" instead.
    static std::string Cipher(Database& db)
    {
        SqlResult result;
        if (db.Select("SHOW SESSION STATUS LIKE 'Ssl_cipher'", result) != SqlStatus::Ok || result.Rows.empty() ||
            !result.Rows[0][1])
            return "<error>";
        return *result.Rows[0][1];
    }
    // Each case opens a fresh Database to the cluster. An opened link must show a cipher unless
    // the mode is "off" or empty, and a refused one must leave an error text.
    void Check(const TlsCase* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const TlsCase& c = cases[i];
            SCOPED_TRACE(std::string(c.mode) + " with authority '" + c.authority + "'");
            Database db("orvex_test_suite_mark");
            const bool opened = Connect(db, cluster_->Hosts(), c.mode, c.authority);
            EXPECT_EQ(opened, c.connects) << db.LastError();
            if (opened)
                EXPECT_EQ(Cipher(db).empty(), std::string(c.mode) == "off" || std::string(c.mode).empty())
                    << "encrypted link";
            else
                EXPECT_FALSE(db.LastError().empty());
        }
    }

    static TempFolder* folder_;
    static TestCertificates* certificates_;
    static GaleraCluster* cluster_;
    static bool ready_;
    static std::string why_;
};

TempFolder* TlsLink::folder_ = nullptr;
TestCertificates* TlsLink::certificates_ = nullptr;
GaleraCluster* TlsLink::cluster_ = nullptr;
bool TlsLink::ready_ = false;
std::string TlsLink::why_;

TEST_F(TlsLink, EachSettingConnectsOrRefusesAsItSays)
{
    // "required" encrypts without checking the server, so any authority passes. The verify modes
    // check the chain, and an unknown mode such as "yes" is refused rather than read as plain.
    const TlsCase cases[] = {
        {"off", "", true},
        {"", "", true},
        {"required", "", true},
        {"required", "other", true}, // no check of the server: the authority is not used
        {"verify-ca", "good", true},
        {"verify-full", "good", true},
        {"verify-ca", "other", false},
        {"verify-full", "other", false},
        {"verify-ca", "", false}, // a check without an authority is a setting error
        {"verify-full", "", false},
        {"yes", "", false},
    };
    Check(cases, std::size(cases));
}

TEST_F(TlsLink, VerifyFullRefusesACertificateForAnotherHostName)
{
    // The server now shows a certificate of the right authority for "db.invalid".
    fs::copy_file(certificates_->Path("misnamed.pem"), certificates_->Path("server.pem"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(certificates_->Path("misnamed.key"), certificates_->Path("server.key"),
                  fs::copy_options::overwrite_existing);
    // FLUSH SSL makes the running server reload the certificate files just copied.
    ASSERT_TRUE(cluster_->Client(1, "-e 'FLUSH SSL'"));
    const TlsCase cases[] = {
        {"verify-full", "good", false},
        {"verify-ca", "good", true},
        {"required", "", true},
    };
    Check(cases, std::size(cases));
    // The other tests want the right name back.
    fs::copy_file(certificates_->Path("named.pem"), certificates_->Path("server.pem"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(certificates_->Path("named.key"), certificates_->Path("server.key"),
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(cluster_->Client(1, "-e 'FLUSH SSL'"));
}

// Against the shared test server, which has no TLS, every mode that asks for TLS must fail with an
// SSL or TLS error and stay unconnected. Mode "off" then connects, which shows the failures came
// from TLS alone.
TEST_F(TlsLink, RequiredTlsRefusesAServerWithoutIt)
{
    // The run's test server offers no TLS (none is configured for it).
    TestDatabase plain("tls_plain");
    ORVEX_REQUIRE_DATABASE(plain);
    ASSERT_NE(plain.Scalar("select @@have_ssl").value_or(""), "YES");
    for (const char* mode : {"required", "verify-ca", "verify-full"}) {
        SCOPED_TRACE(mode);
        Database db(plain.Name());
        EXPECT_FALSE(Connect(db, TestDatabase::Host(), mode, "good", TestDatabase::User(), TestDatabase::Password()))
            << "plain-text fall-back";
        EXPECT_FALSE(db.Connected());
        EXPECT_TRUE(db.LastError().find("SSL") != std::string::npos || db.LastError().find("TLS") != std::string::npos)
            << db.LastError();
    }
    Database db(plain.Name());
    EXPECT_TRUE(Connect(db, TestDatabase::Host(), "off", "", TestDatabase::User(), TestDatabase::Password()))
        << db.LastError();
}

TEST_F(TlsLink, ClientCertificateForAnAccountThatRequiresOne)
{
    // The account requires a client certificate, so connecting without one must be refused even
    // though the server check passes.
    ASSERT_TRUE(cluster_->Client(1, "-e \"CREATE USER IF NOT EXISTS 'certified'@'127.0.0.1' REQUIRE X509; "
                                    "GRANT SELECT ON orvex_test_suite_mark.* TO 'certified'@'127.0.0.1'\""));
    Database without("orvex_test_suite_mark");
    EXPECT_FALSE(Connect(without, cluster_->Hosts(), "verify-full", "good", "certified"));
    Database with("orvex_test_suite_mark");
    with.Tls.Cert = certificates_->Path("client.pem");
    with.Tls.Key = certificates_->Path("client.key");
    EXPECT_TRUE(Connect(with, cluster_->Hosts(), "verify-full", "good", "certified")) << with.LastError();
    Database halfSet("orvex_test_suite_mark");
    halfSet.Tls.Cert = certificates_->Path("client.pem");
    // A certificate without its key is refused with an error naming the TLSKey setting.
    EXPECT_FALSE(Connect(halfSet, cluster_->Hosts(), "verify-full", "good", "certified"));
    EXPECT_NE(halfSet.LastError().find("TLSKey"), std::string::npos) << halfSet.LastError();
}

TEST_F(TlsLink, ServerListPassesOverADeadEntryAndNamesTheServerInUse)
{
    // The port comes from FreePort, so the first entry of the list gets no answer.
    const std::string dead = "127.0.0.1:" + std::to_string(FreePort());
    Database db("orvex_test_suite_mark");
    // The spaces around the comma are trimmed. The dead first entry is passed over and the link
    // goes to the cluster with full verification.
    ASSERT_TRUE(Connect(db, dead + " , " + cluster_->Hosts(), "verify-full", "good")) << db.LastError();
    EXPECT_EQ(db.ServerInUse(), cluster_->Hosts());
    EXPECT_TRUE(db.ServerReady()) << db.LastError();
    db.Close();
    // Close clears the server in use.
    EXPECT_EQ(db.ServerInUse(), "");
    // Every server's reason when none answers.
    EXPECT_FALSE(Connect(db, dead + "," + dead, "off", ""));
    // find and rfind differ only when dead followed by ": " appears at least twice, so the error
    // gives a reason for each of the two entries.
    EXPECT_NE(db.LastError().find(dead + ": "), db.LastError().rfind(dead + ": ")) << db.LastError();
    EXPECT_FALSE(Connect(db, "db1,,db2", "off", ""));
    // A list that cannot be parsed fails in Connect with the parser's reason.
    EXPECT_NE(db.LastError().find("empty server name"), std::string::npos) << db.LastError();
}

} // namespace
} // namespace orvex::test
