// A URL as the log shows it: the password and the query values hidden, every other character
// kept.
#include <gtest/gtest.h>

#include <ostream>

#include "transfer/url_mask.h"

namespace {

struct MaskCase {
    const char* name;
    const char* url;
    const char* shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class UrlMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(UrlMask, HidesThePasswordAndTheQueryValues) { EXPECT_EQ(XFER_MaskUrl(GetParam().url), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlMask,
    ::testing::Values(MaskCase{"Plain", "http://10.0.0.1:8080/fw/Program.bin", "http://10.0.0.1:8080/fw/Program.bin"},
                      MaskCase{"UserAndPassword", "https://fw:s3cret@host/a/b", "https://fw:******@host/a/b"},
                      MaskCase{"PasswordWithAt", "http://fw:p@ss@host:81/x", "http://fw:******@host:81/x"},
                      MaskCase{"UserOnly", "http://fw@host/x", "http://fw@host/x"},
                      MaskCase{"AtInPathOnly", "http://host/a:b@c", "http://host/a:b@c"},
                      MaskCase{"NoScheme", "fw:pw@host/x", "fw:******@host/x"},
                      MaskCase{"QueryValueWithAt", "http://u:p@h?q=a:b@c", "http://u:******@h?q=******"},
                      // Tokens and the signature of a signed URL sit in the query.
                      MaskCase{"SignedUrl", "https://cdn/fw/Program.bin?X-Sig=abc%2F&Expires=17&token",
                               "https://cdn/fw/Program.bin?X-Sig=******&Expires=******&******"},
                      MaskCase{"EmptyValuesAndFields", "http://h/x?a=&&b=1#frag", "http://h/x?a=&&b=******#frag"},
                      MaskCase{"QueryRightAfterTheHost", "http://h?t=1", "http://h?t=******"},
                      MaskCase{"QuestionMarkInTheFragment", "http://h/x#a?t=1", "http://h/x#a?t=1"},
                      // libcurl takes the first one as a URL without a scheme, and skips
                      // the third slash of the second.
                      MaskCase{"SchemeLaterInThePath", "fw:pw@host/xhttp://h/", "fw:******@host/xhttp://h/"},
                      MaskCase{"ThreeSlashes", "http:///u:p@h/x", "http:///u:******@h/x"},
                      MaskCase{"SchemeStartingWithADigit", "1.x:/u:p@h/x", "1.x:/u:******@h/x"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
