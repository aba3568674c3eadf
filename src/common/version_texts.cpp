#include "common/version_texts.h"

#include <array>
#include <cstdio>

namespace {

std::array<char, COM_VERSION_TEXT_MAX + 1> g_szLocalInnerVer{};
std::array<char, COM_VERSION_TEXT_MAX + 1> g_szImagePubVer{};

void Keep(std::array<char, COM_VERSION_TEXT_MAX + 1>& text, const char* value) {
    std::snprintf(text.data(), text.size(), "%s", value != nullptr ? value : "");
}

}  // namespace

const char* COM_LocalInnerVersion() { return g_szLocalInnerVer.data(); }
const char* COM_ImagePubVersion() { return g_szImagePubVer.data(); }

void COM_SetVersions(const char* pszLocalInner, const char* pszImagePub) {
    Keep(g_szLocalInnerVer, pszLocalInner);
    Keep(g_szImagePubVer, pszImagePub);
}
