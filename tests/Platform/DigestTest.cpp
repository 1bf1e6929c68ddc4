/*
 * Checks Digest against known SHA-1 and SHA-256 results, hashing each input once in a single call
 * and once in pieces.
 */
#include "Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(Digest, MatchesThePublishedTestVectors)
{
    struct Case {
        const char* what;
        Digest::Algorithm algorithm;
        // A std::string built with an explicit length keeps the zero byte inside the git blob
        // input, where a plain C string would end after "blob 6".
        std::string input;
        const char* hexadecimal;
    };
    const Case cases[] = {
        { "SHA-256 of nothing", Digest::Algorithm::sha256, "",
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "SHA-256 of abc", Digest::Algorithm::sha256, "abc",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "SHA-256 of a million a", Digest::Algorithm::sha256, std::string(1'000'000, 'a'),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { "SHA-1 of abc", Digest::Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "git blob of hello", Digest::Algorithm::sha1, std::string("blob 6\0hello\n", 13),
            "ce013625030ba8dba906f756967f9e9ca394464a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Digest whole(c.algorithm);
        whole.add(c.input.data(), c.input.size());
        EXPECT_EQ(whole.hexadecimal().toStdString(), c.hexadecimal);

        // Fed in uneven pieces, the digest is the same.
        Digest pieces(c.algorithm);
        // Piece sizes run 1, 4, 13, 40 and so on, the last one cut to what is left: "abc" goes in
        // as 1 and 2 bytes. Empty input never enters the loop, so that digest is read without a
        // single add.
        for (std::size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 + 1)
            pieces.add(c.input.data() + at, std::min(piece, c.input.size() - at));
        EXPECT_EQ(pieces.hexadecimal().toStdString(), c.hexadecimal);
    }
}

}
