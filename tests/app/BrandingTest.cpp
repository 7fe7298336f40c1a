/*
 * Builds branding data byte by byte and checks what ParseBranding makes of it: scrambled texts,
 * the optional fields after the sixth, and damaged or short data, which must still give 0 and keep
 * the fields read so far. Builder appends fields in the order the parser reads them, so each case
 * is one chain of its calls, and Required gives the fixed start that later cases extend or cut.
 * Two further tests cover the web-link filter and the model table that fills unset camera sizes.
 */
#include "Branding.h"
#include "ModelTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using tsl::BrandingInfo;
using tsl::ParseBranding;

namespace {

// Accumulates the data in d; each call appends and returns the builder, so the calls chain in
// field order.
struct Builder {
    std::vector<uint8_t> d;
    // Appends v as four bytes, lowest byte first; -1 gives four bytes of 255.
    Builder& Int(int32_t v) {
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    // Appends a scrambled text: the count, then one key per byte (a, a+1, ...), then each byte
    // added to its key, so a byte comes back as value minus key. For "AB" with a = 10 this gives
    // 2, 10, 11, 75, 77.
    Builder& Text(const std::string& s, int a = 10) {
        Int(static_cast<int32_t>(s.size()));
        for (size_t i = 0; i < s.size(); ++i)
            Int(a + static_cast<int>(i));
        for (size_t i = 0; i < s.size(); ++i)
            Int(a + static_cast<int>(i) + static_cast<uint8_t>(s[i]));
        return *this;
    }
    // Appends h rows of three bytes per pixel, each row padded to a multiple of four; bytes 0, 3,
    // 6, ... of a row hold blue. For w = 3 the stride is (9 + 3) / 4 * 4 = 12.
    Builder& Picture(int h, int w, uint8_t blue) {
        const int stride = (w * 3 + 3) / 4 * 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < stride; ++x)
                d.push_back(x % 3 == 0 ? blue : 0);
        return *this;
    }
    Builder& Bytes(std::initializer_list<uint8_t> b) {
        d.insert(d.end(), b);
        return *this;
    }
};

// Fields 1 to 6: a 2 x 3 logo, a link, no splash, a text read past.
Builder Required() {
    Builder b;
    // Height 2 comes before width 3, matching Picture(h, w) and the QSize(3, 2) the tests expect.
    b.Int(2).Int(3).Picture(2, 3, 200).Text("https://example.org/").Int(0).Text("x");
    return b;
}

} // namespace

TEST(Branding, ScrambledTextDecodesByteDifferences) {
    Builder b;
    b.Int(0).Int(0);                          // no logo
    // 75 - 10 = 65 and 86 - 20 = 66 are the two bytes; a 0 x 0 logo leaves info.logo null.
    b.Int(2).Int(10).Int(20).Int(75).Int(86); // "AB"
    BrandingInfo info;
    ParseBranding(b.d, info);
    EXPECT_EQ(info.link, "AB");
    EXPECT_TRUE(info.logo.isNull());
}

TEST(Branding, OptionalFieldsAndTheirDefaults) {
    struct Case {
        const char* name;
        Builder data;
        bool ownerShown;
        std::string caption;
        std::string owner;
    };
    std::vector<Case> cases;
    cases.push_back({"ends after field 6", Required(), true, "", ""});
    // Two equal bytes after field 6 turn the owner line off; the {1, 2, 0, 0} used below differ,
    // so it stays on.
    cases.push_back(
        {"equal bytes hide the owner line", Required().Bytes({7, 7, 0, 0}), false, "", ""});
    cases.push_back({"all fields",
                     Required().Bytes({1, 2, 0, 0}).Text("p").Text("My Caption").Text("Owner"),
                     true, "My Caption", "Owner"});
    cases.push_back({"GBK caption",
                     Required().Bytes({1, 2, 0, 0}).Text("").Text("\xb2\xe2\xca\xd4"), true, "测试",
                     ""});
    cases.push_back({"caption longer than 255 bytes is cut",
                     Required().Bytes({1, 2, 0, 0}).Text("").Text(std::string(300, 'c')), true,
                     std::string(255, 'c'), ""});
    // Every case must also keep the link and the 3 x 2 logo of Required, so optional data never
    // disturbs earlier fields.
    for (Case& c : cases) {
        BrandingInfo info;
        EXPECT_EQ(ParseBranding(c.data.d, info), 0) << c.name;
        EXPECT_EQ(info.ownerLineShown, c.ownerShown) << c.name;
        EXPECT_EQ(info.caption, c.caption) << c.name;
        EXPECT_EQ(info.ownerText, c.owner) << c.name;
        EXPECT_EQ(info.link, "https://example.org/") << c.name;
        ASSERT_EQ(info.logo.size(), QSize(3, 2)) << c.name;
        EXPECT_EQ(qBlue(info.logo.pixel(0, 0)), 200) << c.name;
    }
}

TEST(Branding, DamagedFilesStopReadingWithoutHarm) {
    struct Case {
        const char* name;
        Builder data;
        bool logo;
        std::string link;
    };
    std::vector<Case> cases;
    // Each damaged case still returns 0 with the optional fields at their defaults: owner line
    // shown, empty caption.
    cases.push_back({"empty file", Builder(), false, ""});
    cases.push_back({"logo larger than the file", Builder().Int(100000).Int(100000), false, ""});
    cases.push_back({"negative logo size", Builder().Int(-1).Int(4), false, ""});
    Builder hugeCount = Builder().Int(0).Int(0).Int(0x7fffffff).Int(1);
    cases.push_back({"text count beyond the end", hugeCount, false, ""});
    Builder splashCut = Required();
    // The 16 bytes removed are the 4 of the splash field and the 12 of Text("x") (count, one key,
    // one value), so the data ends right after the link.
    splashCut.d.resize(splashCut.d.size() - 4 - 8 - 4); // cut inside the splash height's follow-up
    cases.push_back({"cut in the middle", splashCut, true, "https://example.org/"});
    for (Case& c : cases) {
        BrandingInfo info;
        EXPECT_EQ(ParseBranding(c.data.d, info), 0) << c.name;
        EXPECT_EQ(!info.logo.isNull(), c.logo) << c.name;
        EXPECT_EQ(info.link, c.link) << c.name;
        EXPECT_TRUE(info.ownerLineShown) << c.name;
        EXPECT_TRUE(info.caption.empty()) << c.name;
    }
    BrandingInfo info;
    // A file that cannot be opened gives -1, unlike damaged contents.
    EXPECT_EQ(tsl::ReadBrandingFile("/nonexistent/data.dat", info), -1);
}

TEST(Branding, OnlyWebLinksAreOpened) {
    EXPECT_TRUE(tsl::IsWebLink("https://example.org/a?b=1"));
    EXPECT_TRUE(tsl::IsWebLink("http://example.org"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm",
                            "smb://host/share", "", "https://"})
        EXPECT_FALSE(tsl::IsWebLink(bad)) << bad;
}

TEST(ModelTable, FirstStartStoresModelDefaultsLaterStartsKeepTheChoice) {
    tsl::CSystemParams s;
    s.profile.docVendorId = "3C4D";
    s.profile.docProductId = "A320";
    s.docWidth = s.docHeight = -1;
    s.portraitWidth = -1;
    EXPECT_TRUE(tsl::ApplyModelTable(s));
    EXPECT_EQ(s.docWidth, 3264);
    EXPECT_EQ(s.docHeight, 2448);
    EXPECT_EQ(s.xDpi, 270);
    EXPECT_EQ(s.yDpi, 270);
    EXPECT_EQ(s.portraitWidth, 640);
    EXPECT_EQ(s.portraitHeight, 480);
    s.docWidth = 1600;
    s.docHeight = 1200;
    // Once a document size is set the table is not applied again; it returns false and 1600 x 1200
    // stays.
    EXPECT_FALSE(tsl::ApplyModelTable(s));
    EXPECT_EQ(s.docWidth, 1600);

    tsl::ModelDefaults m;
    EXPECT_TRUE(tsl::LookupCameraModel("3C4D", "A3E8", m));
    EXPECT_EQ(m.sensorClass, 1000);
    // After the failed lookup m holds sensorClass 500, not the 1000 of the earlier hit.
    EXPECT_FALSE(tsl::LookupCameraModel("3c4d", "a3e8", m)); // ids compare exactly
    EXPECT_EQ(m.sensorClass, 500);
}
