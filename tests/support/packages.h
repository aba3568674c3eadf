// Firmware packages for tests: images with recognisable bytes, laid out for profile 8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TestImages {
    std::vector<uint8_t> uboot;
    std::vector<uint8_t> config;
    std::vector<uint8_t> kernel;
    std::vector<uint8_t> program;
    std::vector<uint8_t> activex;
};

struct TestPackage {
    std::string pub = "B1A21P00";      // newer than devsim's installed B1A20P01
    std::string inner = "5.21.00.0001";
    std::vector<std::string> boards = {"NVR-N8-NAND"};
    bool withUpdateTool = true;        // carry a copy of our own update program
    std::vector<uint8_t> updateTool;   // or, when not empty, this one
    bool wrongCrc = false;             // a head whose checksum does not match
    std::vector<uint8_t> custom;       // an OEM custom package (zip) when not empty
    std::string kernelName;            // FileName of the kernel entry (empty: the writer's own)
    std::string signKey;               // a private key PEM file: the package is signed with it
};

// Sizes that are not multiples of a page, so padding shows.
TestImages MakeTestImages(uint32_t seed = 1);
// Writes DIR/Program.bin and returns its path.
std::string WriteTestPackage(const std::string& dir, const TestImages& images, const TestPackage& options = {});
// The FileOffset of the table entry at position of a package's bytes.
size_t PackageEntryOffset(const std::vector<uint8_t>& bytes, uint32_t position);
