/*
 * Checks which strings are accepted as the address of a model hub; everything else yields no value
 * instead of a guess.
 */
#include "HubOrigin.h"

#include <gtest/gtest.h>

namespace {

TEST(HubOriginTest, OnlyAnAbsoluteHttpOrHttpsUrlWithAHostIsAnOrigin)
{
    const struct {
        const char* value;
        const char* origin; // null: not an origin
    } cases[] = {
        { "https://huggingface.co", "https://huggingface.co" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { " http://127.0.0.1:8080/ ", "http://127.0.0.1:8080/" },
        { "https://mirror.example/hub", "https://mirror.example/hub" },
        { "", nullptr },
        { "huggingface.co", nullptr },
        { "/srv/hub", nullptr },
        { "ftp://mirror.example", nullptr },
        { "file:///srv/hub", nullptr },
        { "https://", nullptr },
        { "http://host:port", nullptr },
        { "https://mirror.example/?token=1", nullptr },
        { "https://mirror.example/#top", nullptr },
    };
    for (const auto& c : cases) {
        // Surrounding spaces are dropped, but a trailing slash and a path stay. A missing scheme,
        // a port that isn't a number, a query or a fragment each make the value invalid.
        const auto parsed = HubOrigin::parse(QString::fromUtf8(c.value));
        if (c.origin)
            EXPECT_EQ(parsed, QUrl(QString::fromUtf8(c.origin))) << c.value;
        else
            EXPECT_EQ(parsed, std::nullopt) << c.value;
    }
}

}
