// A scratch directory per test, and small file helpers for package tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class PackageDir : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::vector<uint8_t> Bytes(size_t length, uint8_t seed) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        }
        return bytes;
    }

    TempDir scratch_{"pk"};
    std::string dir_ = scratch_.path();
};
