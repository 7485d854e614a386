// The stored password's decoding: Blowfish against the published vectors and against pi, the
// text form, the padding rule, every failure message and the chaining modes.
#include "controls/core/TarnEncrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/CodePage.h"

namespace
{

// Reads two hex digits per byte; a trailing odd digit is ignored because the loop needs both
// digits of a pair, and std::stoi throws on a non-hex pair.
std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Upper-case digits, two per byte, so results compare directly with the upper-case vectors below.
std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Fractional bits of pi as 32-bit words, by Machin's formula on a fixed-point number of 32-bit
// limbs: pi = 16 atan(1/5) - 4 atan(1/239). Independent of the tables it checks.
std::vector<uint32_t> piFractionWords(size_t words)
{
    // Each division rounds down, and the error gathers in the last limbs; the three extra limbs
    // take it, and only the first `words` fraction limbs are returned.
    const size_t limbs = words + 3;    // guard limbs
    using Num = std::vector<uint32_t>; // limb 0 is the integer part, then fraction limbs
    // Long division from limb 0, the most significant, down: the remainder shifted up 32 bits
    // joins the next limb, and since it stays below d the 64-bit value cannot overflow.
    auto divide = [](Num& n, uint32_t d) {
        uint64_t rem = 0;
        for (auto& limb : n) {
            uint64_t cur = (rem << 32) | limb;
            limb = uint32_t(cur / d);
            rem = cur % d;
        }
    };
    // Adds from the last, least significant limb up; a carry out of limb 0 is dropped, which is
    // harmless since the integer part here stays small.
    auto add = [](Num& a, const Num& b) {
        uint64_t carry = 0;
        for (size_t i = a.size(); i-- > 0;) {
            uint64_t s = uint64_t(a[i]) + b[i] + carry;
            a[i] = uint32_t(s);
            carry = s >> 32;
        }
    };
    // The borrow of each limb is taken from the next more significant one; adding 2^32 back brings
    // a negative difference into the 32-bit range.
    auto sub = [](Num& a, const Num& b) {
        int64_t borrow = 0;
        for (size_t i = a.size(); i-- > 0;) {
            int64_t d = int64_t(a[i]) - b[i] - borrow;
            borrow = d < 0;
            a[i] = uint32_t(d + (borrow << 32));
        }
    };
    auto isZero = [](const Num& n) {
        for (auto limb : n)
            if (limb)
                return false;
        return true;
    };
    // factor·atan(1/x) as the series of factor/(k·x^k) over odd k with alternating signs: power
    // starts at factor/x and is divided by x² each turn, and the loop ends once it has shrunk to
    // zero in the fixed-point limbs. For x = 239, x² = 57121 still fits a 32-bit divisor.
    auto arctanInverse = [&](uint32_t x, uint32_t factor) {
        Num sum(limbs + 1, 0), power(limbs + 1, 0);
        power[0] = factor;
        divide(power, x);
        bool positive = true;
        for (uint32_t k = 1; !isZero(power); k += 2) {
            Num term = power;
            divide(term, k);
            if (positive)
                add(sum, term);
            else
                sub(sum, term);
            positive = !positive;
            divide(power, x * x);
        }
        return sum;
    };
    Num pi = arctanInverse(5, 16);
    sub(pi, arctanInverse(239, 4));
    // Limb 0 must hold the integer part 3, which checks the series before its fraction is used.
    EXPECT_EQ(pi[0], 3u);
    return std::vector<uint32_t>(pi.begin() + 1, pi.begin() + 1 + long(words));
}

// The cipher state is process-wide, so the mode, IV and raw-input switch are reset before and
// after every test, and the key variable is removed so that no key from the environment is in
// force.
class TarnEncryptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("JXCSJ_PASSWORD_KEY");
        TTarnCipherState& s = cipherState();
        s.CipherMode = ModeECB;
        s.IVSet = false;
        s.IVBlock.fill(0);
        s.RawInput = false;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(TarnEncryptTest, InitialTablesAreTheHexDigitsOfPi)
{
    // Eighteen P words followed by four S boxes of 256 words: 1042 consecutive fraction words,
    // with k running on from P into the S boxes.
    const std::vector<uint32_t> pi = piFractionWords(18 + 4 * 256);
    size_t k = 0;
    for (uint32_t word : TBlowfish::initialP())
        ASSERT_EQ(word, pi[k++]) << "P word " << k - 1;
    for (const auto& box : TBlowfish::initialS())
        for (uint32_t word : box)
            ASSERT_EQ(word, pi[k++]) << "S word " << k - 1 - 18;
}

TEST_F(TarnEncryptTest, PublishedVectorsHoldBothWays)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    };
    for (const auto& v : vectors) {
        TBlowfish cipher;
        cipher.setKey(fromHex(v.key));
        std::string block = fromHex(v.plain);
        cipher.encipher(reinterpret_cast<uint8_t*>(block.data()));
        EXPECT_EQ(toHex(block), v.cipher) << "key " << v.key;
        cipher.decipher(reinterpret_cast<uint8_t*>(block.data()));
        EXPECT_EQ(toHex(block), v.plain) << "key " << v.key;

        // Through the unit's own path: raw cipher bytes, ECB, one block; the last plain byte
        // (pad value 1 in the vectors with 01 at the end) tells how many bytes are dropped.
        InitKey(fromHex(v.key));
        // With this switch DecryptString takes the cipher bytes as they are; it is turned off
        // again at the end of each turn so that later calls read the text form.
        cipherState().RawInput = true;
        const std::string plain = DecryptString(fromHex(v.cipher));
        const auto last = uint8_t(fromHex(v.plain).back());
        // Worked case: plain 1000000000000001 ends in 01, so one byte goes and 14 hex digits stay;
        // a last byte of 00 or EF is outside 1..8 and also drops exactly one byte.
        const size_t kept = 8 - ((last >= 1 && last <= 8) ? last : 1);
        EXPECT_EQ(toHex(plain), std::string(v.plain).substr(0, kept * 2));
        cipherState().RawInput = false;
    }
}

TEST_F(TarnEncryptTest, StoredTextsRoundTripForAllLengths)
{
    const std::vector<std::string> passwords = {
        "",
        "a",
        "Secret1",
        "12345678",
        "123456789",
        "0123456789abcdef",
        platform::ansi("密码"),
        platform::ansi("数据库密码测试中"), // 16 bytes in CP936
        std::string("\x00\xff\x01", 3),
    };
    for (const auto& password : passwords) {
        // The key given here is the one PasswordKey returns by default, which DecryptPassword
        // decodes with.
        const std::string stored = encryptPassword(password, "318264");
        // Padding always adds one to eight bytes, so n bytes become (n/8+1)·8, then four symbols
        // per three bytes, rounded up: 7 bytes give 8, then 11 symbols; 8 bytes give 16, then 22;
        // 16 bytes give 24, then 32.
        EXPECT_EQ(stored.size(), (password.size() / 8 + 1) * 8 * 4 / 3 +
                                     ((password.size() / 8 + 1) * 8 % 3 ? 1 : 0));
        EXPECT_EQ(DecryptPassword(stored), password) << toHex(password);
    }
}

// Stored texts worked out apart from this unit by tests/controls/core/stored_passwords.py
// (Blowfish written from its published description, checked against the published vectors; rerun
// it to remake the table): a mistake that the encoder and the decoder share fails here.
TEST_F(TarnEncryptTest, KnownStoredTextsGiveTheirPasswords)
{
    const struct {
        const char* stored;
        const char* password; // UTF-8; GB2312 bytes in the stored form
    } pairs[] = {
        {"KlQUQ./WAgs", ""},
        {"DzyZimM5kQg", "a"},
        {"mvZKQo05iJ2", "Secret1"},
        {"F6JF8Qa5LiE", "1234567"},
        {"nkrup3VDf3JP3m/k.46mnU", "12345678"},
        {"HXEZQ7IJkSa1p6PJOHcccU", "sa@Shop#2024!"},
        {"ymtCkkiWakVP3m/k.46mnU", "仓库密码"},
        {"N2zCCuK6WqVYHwsvdMW9O4FDnXiZW6hcKlQUQ./WAgs", "pppppppppppppppppppppppp"},
    };
    // Both directions are checked, so an encoder and a decoder that share an error cannot pass
    // together.
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.stored);
        const std::string password = platform::ansi(pair.password);
        EXPECT_EQ(DecryptPassword(pair.stored), password);
        EXPECT_EQ(encryptPassword(password, "318264"), pair.stored);
    }
}

TEST_F(TarnEncryptTest, TextFormLengthsFollowTheGroupRule)
{
    // One block is 11 symbols, two 22, three 32.
    EXPECT_EQ(encodeBase64(std::string(8, 'x')).size(), 11u);
    EXPECT_EQ(encodeBase64(std::string(16, 'x')).size(), 22u);
    EXPECT_EQ(encodeBase64(std::string(24, 'x')).size(), 32u);
    for (size_t n = 0; n <= 12; ++n) {
        // Every four symbols give three bytes and a last group of r symbols gives r−1: 5 symbols
        // give 3 bytes, 11 give 8, and 0 gives 0.
        const std::string text(n, 'z');
        EXPECT_EQ(DecodeBase64(text).size(), n - (n + 3) / 4) << n << " symbols";
    }
    // A last group of one symbol adds no byte.
    EXPECT_EQ(DecodeBase64("abcdA"), DecodeBase64("abcd"));
    // Every byte value from 0 to 255 must survive encoding and decoding.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    EXPECT_EQ(DecodeBase64(encodeBase64(all)), all);
}

TEST_F(TarnEncryptTest, SymbolValuesArePositionsInTheAlphabet)
{
    // The alphabet runs '.', '/', the ten digits, then A–Z and a–z: '0' is 2, 'A' is 12, 'a' is 38
    // and 'z' is 63.
    EXPECT_EQ(SymbolValue('.'), 0);
    EXPECT_EQ(SymbolValue('/'), 1);
    EXPECT_EQ(SymbolValue('0'), 2);
    EXPECT_EQ(SymbolValue('A'), 12);
    EXPECT_EQ(SymbolValue('a'), 38);
    EXPECT_EQ(SymbolValue('z'), 63);
    const std::string message =
        platform::ansi("错误的数据: Error converting from Base64 - invalid character");
    // The standard Base64 signs '+' and '=', whitespace, zero and high bytes are all refused with
    // the same message.
    for (char bad : {' ', '\n', '\r', '=', '+', '\0', char(0x80), char(0xB0), char(0xFF)}) {
        try {
            SymbolValue(bad);
            ADD_FAILURE() << "accepted " << int(bad);
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}

// Expects fn to raise exception type E with the given UTF-8 message.
template <typename E, typename Fn> void expectFailure(Fn fn, const char* messageUtf8)
{
    // E is caught before std::exception, so a subclass of the expected type counts as a match; an
    // exception outside std::exception is not caught here.
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << messageUtf8;
    } catch (const E& e) {
        EXPECT_EQ(e.message(), platform::ansi(messageUtf8));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

TEST_F(TarnEncryptTest, EveryFailureMessage)
{
    const char* badInput = "错误的数据: 加密串错误，提供了错误的加密数据！";
    const char* badSymbol = "错误的数据: Error converting from Base64 - invalid character";
    const std::string valid = encryptPassword("pw", "318264");

    // Ten symbols or fewer give fewer than 8 bytes.
    expectFailure<EInputError>([] { DecryptPassword("abcdefghij"); }, badInput);
    expectFailure<EInputError>([] { DecryptPassword("a"); }, badInput);
    // Not a whole number of blocks (22 symbols = 16 bytes is fine, 15 symbols = 11 bytes is not).
    expectFailure<EInputError>([&] { DecryptPassword(valid + "abcd"); }, badInput);
    // Each of these texts fails on a symbol rather than on its length: the ten symbols plus '='
    // make eleven, a length that would pass, so the '=' alone causes the refusal.
    for (const std::string& bad : {valid + " ", valid + "\n", valid.substr(0, 10) + "=",
                                   std::string("\xC3\xDC\xC2\xEB") + valid}) {
        expectFailure<EConvertError>([&] { DecryptPassword(bad); }, badSymbol);
    }
    // Key lengths from 1 to 56 bytes are accepted; 0 and 57 are refused, and 56 passes just below.
    expectFailure<EKeyError>([] { InitKey(""); }, "错误的数据: Key must be between 1 and 56 bytes");
    expectFailure<EKeyError>([] { InitKey(std::string(57, 'k')); },
                             "错误的数据: Key must be between 1 and 56 bytes");
    EXPECT_NO_THROW(InitKey(std::string(56, 'k')));

    // In CBC a missing IV is reported even for one byte of input; once IVSet is true the zero
    // block from SetUp serves as the IV, and empty input decrypts without error.
    cipherState().CipherMode = ModeCBC;
    expectFailure<EKeyError>([] { DecryptString("x"); }, "错误的数据: IV not set");
    cipherState().IVSet = true;
    EXPECT_NO_THROW(DecryptString(""));
}

TEST_F(TarnEncryptTest, KeyNotSetBeforeAnyKey)
{
    // The state is process-wide; a re-executed process shows the state before any key.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every other test has set a key by now, so the check runs in a re-executed process, where no
    // key has been set yet; exit 2 means a wrong message, 3 no exception at all.
    EXPECT_EXIT(
        {
            try {
                DecryptString("");
            } catch (const EKeyError& e) {
                std::exit(e.message() == platform::ansi("错误的数据: Key not set") ? 0 : 2);
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TarnEncryptTest, PadByteRules)
{
    // Encipher chosen last bytes directly to see how many bytes are dropped.
    struct Case {
        std::string plain;
        size_t kept;
    };
    // A last byte from 1 to 8 drops that many bytes and any other value drops one; eight 08 bytes
    // empty a one-block text, and the same last byte in a 16-byte text keeps the first 8.
    const Case cases[] = {
        {std::string(7, 'p') + '\x00', 7}, // 0: exactly one byte dropped
        {std::string(7, 'p') + '\x09', 7}, // above 8: one byte
        {std::string(7, 'p') + '\xFF', 7},
        {std::string(8, '\x08'), 0}, // 8 in a one-block text: empty password
        {std::string(7, 'p') + '\x03', 5},
        {std::string(15, 'p') + '\x08', 8},
    };
    for (const auto& c : cases) {
        TBlowfish cipher;
        cipher.setKey("318264");
        std::string bytes = c.plain;
        // Enciphering each block alone is ECB, the mode SetUp leaves in force.
        for (size_t o = 0; o < bytes.size(); o += 8)
            cipher.encipher(reinterpret_cast<uint8_t*>(bytes.data() + o));
        EXPECT_EQ(DecryptPassword(encodeBase64(bytes)), c.plain.substr(0, c.kept));
    }
    // An empty stored text gives an empty password instead of the too-short failure a one-symbol
    // text gets.
    EXPECT_EQ(DecryptPassword(""), "");
}

TEST_F(TarnEncryptTest, RepeatedCallsGiveTheSameResultAndFailuresLeaveTheStateKeyed)
{
    const std::string stored = encryptPassword(platform::ansi("口令abc"), "318264");
    const std::string first = DecryptPassword(stored);
    // Each DecryptPassword decodes with its own key, so neither a failed call nor the InitKey with
    // another key alters the next result, and the state stays keyed after a failure.
    EXPECT_THROW(DecryptPassword("bad text!"), EConvertError);
    InitKey("another key");
    EXPECT_EQ(DecryptPassword(stored), first);
    EXPECT_EQ(DecryptPassword(stored), platform::ansi("口令abc"));
    EXPECT_THROW(DecryptPassword("abc"), EInputError);
    EXPECT_TRUE(cipherState().KeySet);
}

TEST_F(TarnEncryptTest, KeySettingReplacesTheBuiltInKey)
{
    const std::string stored = encryptPassword("pw", "other1");
    // Under the default key the text made with other1 must not decode to "pw"; an empty variable
    // falls back to the default just as an absent one does.
    EXPECT_NE(DecryptPassword(stored), "pw");
    setenv("JXCSJ_PASSWORD_KEY", "other1", 1);
    EXPECT_EQ(PasswordKey(), "other1");
    EXPECT_EQ(DecryptPassword(stored), "pw");
    setenv("JXCSJ_PASSWORD_KEY", "", 1);
    EXPECT_EQ(PasswordKey(), "318264");
}

TEST_F(TarnEncryptTest, ChainingModesDecipherTheirOwnCipherText)
{
    TBlowfish cipher;
    cipher.setKey("chain");
    const TBlowfish::Block iv = {1, 2, 3, 4, 5, 6, 7, 8};
    // The 15 characters and 01 make 16 bytes, then eight 08 pad bytes: 24 bytes, and the trailing
    // 08 drops 8 of them, leaving the first 16.
    const std::string plain = "sixteen bytes!!" + std::string(1, '\x01') + std::string(8, '\x08');
    auto xorBlock = [](std::string& s, size_t o, const TBlowfish::Block& b) {
        for (int i = 0; i < 8; ++i)
            s[o + i] = char(uint8_t(s[o + i]) ^ b[i]);
    };
    auto toBlock = [](const std::string& s, size_t o) {
        TBlowfish::Block b;
        std::copy(s.begin() + long(o), s.begin() + long(o) + 8, b.begin());
        return b;
    };
    // Encipher with the standard definitions of each mode.
    auto encipher = [&](uint8_t mode) {
        std::string c = plain;
        TBlowfish::Block reg = iv;
        for (size_t o = 0; o < c.size(); o += 8) {
            if (mode == ModeCBC) {
                xorBlock(c, o, reg);
                cipher.encipher(reinterpret_cast<uint8_t*>(c.data() + o));
                reg = toBlock(c, o);
            } else {
                // The register is enciphered in place, so in OFB it keeps the keystream block for
                // the next round.
                cipher.encipher(reg.data());
                xorBlock(c, o, reg);
                if (mode == ModeCFB)
                    reg = toBlock(c, o);
            }
        }
        return c;
    };
    for (uint8_t mode : {ModeCBC, ModeCFB, ModeOFB}) {
        InitKey("chain");
        TTarnCipherState& s = cipherState();
        s.CipherMode = mode;
        s.IVSet = true;
        s.IVBlock = iv;
        s.RawInput = true;
        EXPECT_EQ(DecryptString(encipher(mode)), plain.substr(0, 16)) << "mode " << int(mode);
    }
    // Unknown modes leave the blocks as they are.
    InitKey("chain");
    cipherState().CipherMode = 7;
    cipherState().IVSet = true;
    cipherState().RawInput = true;
    EXPECT_EQ(DecryptString(std::string(7, 'q') + '\x02'), std::string(6, 'q'));
}

} // namespace
