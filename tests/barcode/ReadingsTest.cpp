// Which readings of a camera frame are trusted: a reading taken from lines averaged across a
// place's bars is trusted as a checked symbology's, or, for Code 39 and EAN, when the other
// decoder read the same text.

#include "Readings.h"

#include <gtest/gtest.h>

namespace {

using tsl::readings::Reading;

Reading Read(const std::string& type, const std::string& data, int source) {
    Reading r;
    r.type = type;
    r.data = data;
    r.source = source;
    r.camera = true;
    return r;
}

TEST(Readings, LinesAcrossTheBarsNeedTheOtherDecoderWithoutAStrongCheck) {
    // Sources: 0 zbar on the threshold, 2 zxing, 6 zbar and 7 zxing on the averaged lines.
    const struct {
        const char* what;
        std::vector<Reading> readings;
        bool accepted; // the first reading
    } cases[] = {
        {"Code 39 from the lines alone", {Read("CODE-39", "AO18F0LXV", 7)}, false},
        {"Code 39 from two bands of one decoder",
         {Read("CODE-39", "AO18F0LXV", 7), Read("CODE-39", "AO18F0LXV", 7)},
         false},
        {"Code 39 from the lines and zxing on the place",
         {Read("CODE-39", "AO18F0LXV", 7), Read("CODE-39", "AO18F0LXV", 2)},
         false},
        {"Code 39 from the lines, read alike by zbar",
         {Read("CODE-39", "AO18F0LXV", 7), Read("CODE-39", "AO18F0LXV", 6)},
         true},
        {"Code 39 from the lines, read alike by zbar on the place",
         {Read("CODE-39", "AO18F0LXV", 7), Read("CODE-39", "AO18F0LXV", 0)},
         true},
        {"Code 39 of the threshold pass stays trusted", {Read("CODE-39", "AO18F0LXV", 0)}, true},
        {"EAN-13 from the lines alone", {Read("EAN-13", "9225238312911", 7)}, false},
        {"EAN-13 from the lines, another text by zbar",
         {Read("EAN-13", "1215231372911", 7), Read("EAN-13", "9225238312911", 6)},
         false},
        {"EAN-13 from the lines, read alike by zbar",
         {Read("EAN-13", "9225238312911", 7), Read("EAN-13", "9225238312911", 6)},
         true},
        {"Code 128 from the lines", {Read("CODE-128", "K3JDYQPQKL49JAV", 7)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tsl::readings::IsAccepted(c.readings[0], c.readings), c.accepted);
    }
}

} // namespace
