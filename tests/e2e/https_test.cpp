// HTTPS downloads verify the server: a certificate of a private CA that the device trusts
// through /etc/update/ca.pem, for the right host name, is taken; an unknown CA or another
// host name is refused. Only http and https are spoken: a file:// URL or a redirection to
// ftp:// fails like any other download, and nothing is fetched.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.h"
#include "support/packages.h"
#include "support/simulated_device.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

class Https : public ::testing::Test {
protected:
    SimulatedDevice device;
    TempDir served{"sv"};
    TempDir certs{"ca"};
    TestCa ca{certs.path()};
    TestImages images = MakeTestImages();

    void SetUp() override {
        ASSERT_EQ(ca.made.status, 0) << ca.made.out << ca.made.err;
        WriteTestPackage(served.path(), images);
    }
    void TrustCa() {
        fs::create_directories(device / "etc/update");
        fs::copy_file(ca.cert, device / "etc/update/ca.pem");
    }
    HttpBehaviour Tls() const {
        HttpBehaviour behaviour;
        behaviour.tlsCert = ca.serverCert;
        behaviour.tlsKey = ca.serverKey;
        return behaviour;
    }
};

TEST_F(Https, PrivateCaAndTheRightNameAreTaken) {
    TrustCa();
    HttpServer server("127.0.0.1", served.path(), Tls());  // "localhost" is 127.0.0.1
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device.Update({"-skydock", server.Url("/Program.bin", "localhost"), "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileText(device / "tmp/download_stat.log"), "Stat:0,DownladRate:100");
}

TEST_F(Https, UnknownCaOrAnotherHostNameIsRefused) {
    HttpServer server("127.0.0.1", served.path(), Tls());
    ASSERT_TRUE(server.ready()) << server.Output();
    // The device does not know the CA.
    RunResult unknown = device.Update({"-skydock", server.Url("/Program.bin", "localhost"), "all", "-check"}, kFast);
    EXPECT_EQ(unknown.status, 4) << unknown.out;
    EXPECT_NE(unknown.out.find("Fail to call curl_easy_perform, err:60\n"), std::string::npos) << unknown.out;
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    // It knows the CA, but the certificate names localhost, not 127.0.0.1.
    TrustCa();
    RunResult host = device.Update({"-skydock", server.Url("/Program.bin"), "all", "-check"}, kFast);
    EXPECT_EQ(host.status, 4) << host.out;
    EXPECT_NE(host.out.find("Fail to call curl_easy_perform, err:60\n"), std::string::npos) << host.out;
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
}

TEST_F(Https, OnlyHttpAndHttpsAreSpoken) {
    // A local file named as a URL.
    RunResult file = device.Update({"-skydock", "file://" + served.path() + "/Program.bin", "all", "-check"}, kFast);
    EXPECT_EQ(file.status, 4) << file.out;
    EXPECT_NE(file.out.find("Fail to call curl_easy_perform, err:1\n"), std::string::npos) << file.out;
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    // A redirection to ftp:// (and to file://) is not followed.
    for (const std::string& target : {std::string("ftp://127.0.0.96/Program.bin"), "file://" + served.path() + "/Program.bin"}) {
        HttpBehaviour behaviour;
        behaviour.redirectLocation = target;
        HttpServer server("127.0.0.95", served.path(), behaviour);
        ASSERT_TRUE(server.ready()) << server.Output();
        RunResult redirected = device.Update({"-skydock", server.Url("/elsewhere"), "all", "-check"}, kFast);
        EXPECT_EQ(redirected.status, 4) << target << redirected.out;
        EXPECT_NE(redirected.out.find("Fail to call curl_easy_perform, err:1\n"), std::string::npos) << redirected.out;
        EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    }
}

// An https:// download stays https: a redirection to plain http is not followed, and the
// plain server is never asked.
TEST_F(Https, NoRedirectionFromHttpsToHttp) {
    TrustCa();
    TempDir plainServed{"sv"};  // each server keeps its files beside what it serves
    TempDir firstServed{"sv"};
    WriteTestPackage(plainServed.path(), images);
    HttpServer plain("127.0.0.125", plainServed.path());
    ASSERT_TRUE(plain.ready()) << plain.Output();
    HttpBehaviour behaviour = Tls();
    behaviour.redirectLocation = plain.Url("/Program.bin");
    HttpServer secure("127.0.0.1", served.path(), behaviour);
    ASSERT_TRUE(secure.ready()) << secure.Output();
    RunResult r = device.Update({"-skydock", secure.Url("/elsewhere", "localhost"), "all", "-check"}, kFast);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("Fail to call curl_easy_perform, err:1\n"), std::string::npos) << r.out;
    EXPECT_EQ(plain.Ranges(), "") << "the plain server was asked";
    EXPECT_FALSE(fs::exists(device / "tmp/Program.bin"));
    // A plain http:// download may still be redirected to plain http.
    HttpBehaviour hop;
    hop.redirectLocation = plain.Url("/Program.bin");
    HttpServer first("127.0.0.126", firstServed.path(), hop);
    ASSERT_TRUE(first.ready()) << first.Output();
    RunResult followed = device.Update({"-skydock", first.Url("/elsewhere"), "all", "-check"}, kFast);
    EXPECT_EQ(followed.status, 0) << followed.out;
}

}  // namespace
