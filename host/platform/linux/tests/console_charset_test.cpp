// The console's conversion between code page 932 and UTF-8: pieces of one
// stream given in separate writes, as the terminal prints byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_charset.h"

namespace {

struct Stream {
    const char* what;
    const char* from;
    std::vector<std::string> pieces;
    std::string converted;
};
void PrintTo(const Stream& s, std::ostream* out) { *out << s.what; }

class RecoderStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(RecoderStreams, ConvertThePiecesAsOneStream)
{
    const Stream& s = GetParam();
    platform::Recoder recoder(std::string(s.from) == "CP932" ? "UTF-8" : "CP932", s.from);
    std::string converted;
    for (const std::string& piece : s.pieces)
        converted += recoder.convert(piece);
    EXPECT_EQ(converted, s.converted) << s.what;
    EXPECT_FALSE(recoder.holding()) << s.what;
}

INSTANTIATE_TEST_SUITE_P(
    Console, RecoderStreams,
    ::testing::Values(
        Stream{"ASCII as it is", "CP932", {"abc\r\n", "\x1b[2J"}, "abc\r\n\x1b[2J"},
        Stream{"a double-byte character whole", "CP932", {"\x82\xa0"}, "あ"},
        Stream{"a double-byte character byte by byte", "CP932", {"\x93", "\xfa", "\x96", "\x7b"}, "日本"},
        Stream{"a second byte that is a backslash", "CP932", {"\x83", "\x5c"}, "ソ"},
        Stream{"half-width katakana", "CP932", {"\xb6", "\xc5"}, "ｶﾅ"},
        Stream{"a first byte without its second", "CP932", {"\x82", "A"}, "?A"},
        Stream{"a byte that begins nothing", "CP932", {"\xa0" "b"}, "?b"},
        Stream{"typed UTF-8 in pieces", "UTF-8", {"\xe3", "\x81\x82", "x"}, "\x82\xa0x"},
        Stream{"a typed character CP932 lacks", "UTF-8", {"\xc3\xa9!"}, "?!"}));

TEST(RecoderStreams, HoldsACutCharacterUntilItsRestArrives)
{
    platform::Recoder shown("UTF-8", "CP932");
    EXPECT_EQ(shown.convert("a\x82"), "a");
    EXPECT_TRUE(shown.holding());
    EXPECT_EQ(shown.convert("\xa0"), "あ");
}

// A charset the system cannot convert: the bytes pass as they are, and
// standard error says so once for the program, not once a converter.
TEST(RecoderStreams, NoConverterIsToldOnceAndPassesBytes)
{
    ::testing::internal::CaptureStderr();
    platform::Recoder shown("NO-SUCH-CHARSET", "CP932");
    platform::Recoder typed("CP932", "NO-SUCH-CHARSET");
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.convert("\x93\xfa"), "\x93\xfa");
    EXPECT_EQ(typed.convert("\xe6\x97\xa5"), "\xe6\x97\xa5");
    EXPECT_EQ(told, "tazlin-terminal: this system cannot convert text between CP932 and NO-SUCH-CHARSET: the console "
                    "passes it unconverted\n");
}

}  // namespace
