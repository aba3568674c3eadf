// Language settings of the device's capability file (/var/devcap/devcap.xml): the set of
// supported user-interface languages and the default one, written as the configuration
// information file /tmp/cfginfo.txt. UPDATE_LoadLanguageCfg is declared in custom.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t LANG_SET_WORDS = 4;        // 128 ids, bit (id % 32) of word (id / 32)
inline constexpr uint32_t LANG_MAX_ID = 127;
inline constexpr uint8_t LANG_NONE = 255;          // no default language
inline constexpr size_t LANG_CODE_LEN = 20;
inline constexpr size_t LANG_TABLE_ROWS = 128;

struct LANGUAGE_CODE_S {
    uint32_t uiLangId;
    char szLangCode[LANG_CODE_LEN];
};

// Reads the support set and the default from the capability file. 0 with both outputs
// filled when the default is in the set; -1 (outputs untouched) when the file is missing
// or does not parse, when neither setting is there, or when the default is not supported.
int FUNC_GetXmlLanguage(uint32_t support[LANG_SET_WORDS], uint8_t* defaultId);

// Up to count unsigned decimal numbers separated by commas (empty fields skipped, a value
// beyond 32 bits taken as 4294967295); words without a number keep their value.
void FUNC_ParseNumList(std::string_view text, size_t count, uint32_t* words);
int FUNC_IsAllZero(const uint32_t* words, size_t count);
int FUNC_IsLangSupported(const uint32_t support[LANG_SET_WORDS], uint32_t id);
// The code of the first table row with this id; nullptr when no row has it.
const char* FUNC_GetLangCode(uint32_t id);

// The bytes of /tmp/cfginfo.txt for these settings (CR LF line ends).
std::string CUSTOM_FormatCfgInfo(const uint32_t support[LANG_SET_WORDS], uint8_t defaultId);
