// A CA and a server certificate made for one test (openssl, EC P-256, two days), for HTTPS
// servers on loopback that the device trusts through ROOT/etc/update/ca.pem.
#pragma once
#include <string>

#include "support/run_program.h"

struct TestCa {
    // names: the server certificate's subjectAltName ("DNS:localhost", "IP:127.0.0.5").
    explicit TestCa(const std::string& dir, const std::string& names = "DNS:localhost");
    std::string cert, serverCert, serverKey;
    RunResult made;  // how openssl ended
};
