#include "support/test_ca.h"

TestCa::TestCa(const std::string& dir, const std::string& names)
    : cert(dir + "/ca.pem"), serverCert(dir + "/server.pem"), serverKey(dir + "/server.key") {
    const std::string script =
        "set -e; cd '" + dir + "';"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj '/CN=update test CA' 2>/dev/null;"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
        " -subj '/CN=update test server' 2>/dev/null;"
        "printf 'subjectAltName=" + names + "\\nbasicConstraints=CA:FALSE\\n' > server.ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext 2>/dev/null";
    made = RunProgram({"/bin/sh", "-c", script});
}
