#include "core/BrandingFile.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

namespace {

void Int(std::vector<uint8_t>& d, int32_t v) {
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

} // namespace

TEST(BrandingFile, PicturesLoseTheirRowPaddingAndKeepTheirByteOrder) {
    std::vector<uint8_t> d;
    Int(d, 2); // height
    Int(d, 1); // width: rows of 3 bytes padded to 4
    for (uint8_t b : {1, 2, 3, 0xEE, 4, 5, 6, 0xEE})
        d.push_back(b);
    Int(d, 0); // no link
    Int(d, 1); // a splash of 1 x 1
    Int(d, 1);
    for (uint8_t b : {7, 8, 9, 0xEE})
        d.push_back(b);
    tsl::BrandingData data;
    tsl::ParseBrandingBytes(d, data);
    EXPECT_EQ(data.logo.width, 1);
    EXPECT_EQ(data.logo.height, 2);
    EXPECT_EQ(data.logo.bgr, std::string("\1\2\3\4\5\6"));
    EXPECT_EQ(data.splash.bgr, std::string("\7\10\11"));
    EXPECT_TRUE(data.ownerLineShown); // the file ends before field 7

    // a splash that claims more rows than the file holds is not taken
    d.resize(d.size() - 2);
    tsl::BrandingData cut;
    tsl::ParseBrandingBytes(d, cut);
    EXPECT_EQ(cut.logo.bgr.size(), 6u);
    EXPECT_TRUE(cut.splash.Empty());

    tsl::test::ScratchDir dir;
    const std::string path = dir.Path() + "/data.dat";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    tsl::BrandingData read;
    EXPECT_EQ(tsl::ReadBrandingData(path, read), 0);
    EXPECT_EQ(read.logo.bgr, cut.logo.bgr);
    EXPECT_EQ(tsl::ReadBrandingData(dir.Path() + "/missing.dat", read), -1);
}
