// Ed25519 keys for tests, made from a fixed seed so signatures are the same on every run.
#pragma once
#include <cstdint>
#include <string>

struct TestKey {
    std::string privatePem;  // DIR/NAME.pem
    std::string publicPem;   // DIR/NAME.pub.pem
};

// Writes NAME.pem and NAME.pub.pem into dir; seed picks the key (32 bytes of seed).
TestKey WriteTestKey(const std::string& dir, const std::string& name, uint8_t seed);
// Installs a public key as a trusted key of a simulated device (ROOT/etc/update/keys/).
void TrustKey(const std::string& root, const TestKey& key, const std::string& name = "release.pem");
