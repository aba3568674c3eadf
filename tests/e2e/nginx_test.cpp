// Downloads from a real nginx, as a fleet's servers and caches answer: an error page that
// holds a package, a worker killed in the middle of the body, a front that ignores ranges,
// and a resume over HTTP/2. Each ends as the HTTP test server's rows say it should.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/http_server.h"
#include "support/nginx_server.h"
#include "support/packages.h"
#include "support/simulated_device.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;

namespace {

// A stall is judged after 30 / 20 = 1.5 seconds of silence.
const std::vector<std::string> kFast = {"UPDATE_SIM_SPEEDUP=20"};

class Nginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/sbin/nginx", X_OK) != 0) {
            GTEST_SKIP() << "nginx tests skipped: no /usr/sbin/nginx (Debian's nginx-light)";
        }
        package_ = WriteTestPackage(served_.path(), MakeTestImages());
    }
    ::testing::AssertionResult Verified() const {
        RunResult verify = RunProgram({DEVSIM_BIN, "verify", device_.path(), package_});
        return verify.status == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << verify.out;
    }
    // Waits until the download has brought at least bytes.
    void AwaitDownloaded(uintmax_t bytes) const {
        for (int wait = 0; wait < 30000; ++wait) {
            std::error_code error;
            if (fs::file_size(device_ / "tmp/Program.bin", error) >= bytes && !error) {
                return;
            }
            usleep(1000);
        }
    }

    SimulatedDevice device_;
    TempDir served_{"ng"};
    std::string package_;
};

// An error page that happens to be a package (here the package itself) is no download.
TEST_F(Nginx, AnErrorPageThatHoldsAPackageIsNeverInstalled) {
    NginxServer server("127.0.0.153", served_.path(), {"    error_page 404 /Program.bin;\n"});
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-skydock", server.Url("/missing/Program.bin"), "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("HTTP status 404 (not 200): the reply is no package\n"), std::string::npos) << r.out;
    EXPECT_EQ(device_.Events().find("nandwrite"), std::string::npos) << device_.Events();
    EXPECT_FALSE(fs::exists(device_ / "tmp/Program.bin"));
}

// A worker killed while it sends the body breaks the connection: the download resumes from
// the new worker where it stopped. The first request is slow after 1 MiB, so the kill falls
// in its middle; a range is sent at full speed.
TEST_F(Nginx, AWorkerKilledInTheMiddleIsResumed) {
    NginxServer server("127.0.0.154", served_.path(),
                       {"    limit_rate_after 1m;\n    if ($http_range = \"\") { set $limit_rate 200k; }\n"});
    ASSERT_TRUE(server.ready()) << server.Output();
    std::thread killer([&] {
        AwaitDownloaded(1024 * 1024);
        server.KillWorker();
    });
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait"}, kFast);
    killer.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err << server.AccessLog();
    EXPECT_NE(server.AccessLog().find(" 206 "), std::string::npos) << server.AccessLog();
    EXPECT_TRUE(Verified());
}

// A front that ignores ranges (nginx with max_ranges 0 over a server it asks for the whole
// file) answers the resume with 200: the download starts over with that body.
TEST_F(Nginx, AFrontThatIgnoresRangesStartsTheDownloadOver) {
    HttpServer origin("127.0.0.155", served_.path(), {.stallAfter = 1024 * 1024});
    ASSERT_TRUE(origin.ready()) << origin.Output();
    NginxServer server("127.0.0.155", served_.path(),
                       {"    location / {\n      proxy_pass " + origin.Url("") +
                        ";\n      proxy_buffering off;\n      proxy_set_header Range \"\";\n"
                        "      proxy_set_header If-Range \"\";\n      max_ranges 0;\n    }\n"});
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err << server.AccessLog();
    EXPECT_NE(r.out.find("the resumed request got the whole file: the download starts over\n"), std::string::npos)
        << r.out;
    EXPECT_NE(server.AccessLog().find(" bytes=1048576-"), std::string::npos) << server.AccessLog();
    EXPECT_TRUE(Verified());
}

// Over HTTP/2 the resume goes over a new connection: on the stalled one it would bring
// nothing.
TEST_F(Nginx, AResumeOverHttp2OpensAFreshConnection) {
    TempDir certs{"ca"};
    TestCa ca(certs.path(), "IP:127.0.0.156");
    ASSERT_EQ(ca.made.status, 0) << ca.made.err;
    fs::create_directories(device_ / "etc/update");
    fs::copy_file(ca.cert, device_ / "etc/update/ca.pem");
    HttpServer origin("127.0.0.156", served_.path(), {.stallAfter = 1024 * 1024});
    ASSERT_TRUE(origin.ready()) << origin.Output();
    NginxServer server("127.0.0.156", served_.path(),
                       {"    location / {\n      proxy_pass " + origin.Url("") + ";\n      proxy_buffering off;\n    }\n",
                        ca.serverCert, ca.serverKey});
    ASSERT_TRUE(server.ready()) << server.Output();
    RunResult r = device_.Update({"-skydock", server.Url("/Program.bin"), "all", "-wait"}, kFast);
    EXPECT_EQ(r.status, 0) << r.out << r.err << server.AccessLog();
    std::set<std::string> connections;
    std::istringstream lines(server.AccessLog());
    int requests = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string method, path, version, status, connection, protocol;
        fields >> method >> path >> version >> status >> connection >> protocol;
        EXPECT_EQ(protocol, "HTTP/2.0") << line;
        connections.insert(connection);
        ++requests;
    }
    EXPECT_EQ(requests, 2) << server.AccessLog();
    EXPECT_EQ(connections.size(), 2u) << "the resume took the stalled connection: " << server.AccessLog();
    EXPECT_TRUE(Verified());
}

}  // namespace
