// SHA-256 against the examples of FIPS 180-4 (and NIST's one-million-"a" message), fed whole and
// in uneven pieces so that the block buffering is crossed at every offset; and whole-file hashing
// of several files in order.
#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"
#include "platform/Sha256.h"
#include "tests/support/TempFolder.h"

namespace
{

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

std::string hashInPieces(const std::string& message, size_t piece)
{
    platform::Sha256 hash;
    for (size_t at = 0; at < message.size(); at += piece)
        hash.update(std::string_view(message).substr(at, piece));
    return hash.finishHex();
}

} // namespace

TEST(Sha256, PublishedVectorsWholeAndInPieces)
{
    const Vector vectors[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 and 56 bytes (digests from Python's hashlib): at 56 the length no longer fits the
        // first block's padding.
        {"55 bytes", std::string(55, 'x'),
         "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {"56 bytes", std::string(56, 'x'),
         "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    };
    for (const Vector& v : vectors) {
        for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(63), size_t(64), size_t(65),
                             v.message.size() + 1}) {
            if (piece == 1 && v.message.size() > 100000)
                continue;
            EXPECT_EQ(hashInPieces(v.message, piece), v.digest) << v.name << " in " << piece;
        }
    }
}

TEST(Sha256, FilesAreHashedAsTheirBytesInOrder)
{
    testsupport::TempFolder folder;
    const std::string a = folder.write("a", "ab");
    const std::string b = folder.write("b", "c");
    EXPECT_EQ(platform::sha256OfFiles({a, b}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(platform::sha256OfFiles({b, a}), platform::sha256OfFiles({a, b}));
    EXPECT_THROW(platform::sha256OfFiles({a, folder.file("missing")}), platform::EInOutError);
}
