// Matrix blocks on disk: exact round trips, the reading rules, and files that lie.

#include "ScratchDir.h"
#include "ocr/FileOperator.h"
#include "ocr/OCREngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

using namespace tsl;

namespace {

// Writes bytes as given, so a test can build a file whose headers need not match its contents.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Appends the lowest byte first. Casting to uint32_t keeps the two's-complement bit pattern, so -1
// becomes four 0xFF bytes.
void PutInt(std::vector<uint8_t>& b, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) {
        b.push_back(uint8_t(u >> (8 * i)));
    }
}

// A block header is three 32-bit words in the order rows, columns, type, as
// OnDiskLayoutIsLittleEndian checks byte by byte.
void PutHeader(std::vector<uint8_t>& b, int32_t rows, int32_t cols, int32_t type) {
    PutInt(b, rows);
    PutInt(b, cols);
    PutInt(b, type);
}

// A tag is one row whose column count is the text length, followed by the raw characters with no
// terminator.
void PutTag(std::vector<uint8_t>& b, const std::string& text) {
    PutHeader(b, 1, int32_t(text.size()), 1);
    b.insert(b.end(), text.begin(), text.end());
}

} // namespace

// The values test exact storage: int32 extremes, negative zero, the subnormal floats 1e-38f and
// 4.9e-324, infinity and 0.1. The bytes are compared with memcmp, so a dropped sign on -0.0, which
// EXPECT_EQ on floats would miss, still fails.
TEST(BlockFile, EveryTypeRoundTripsExactly) {
    tsl::test::ScratchDir dir;
    const std::string path = (dir / "blocks.bin");
    std::vector<BlockPtr> blocks;
    auto u8 = CMatrixBlock::Create(kBlockU8, 2, 3);
    for (int i = 0; i < 6; ++i) {
        u8->Bytes()[i] = uint8_t(i * 51);
    }
    blocks.push_back(std::move(u8));
    for (int32_t type : {kBlockI32, kBlockI32b}) {
        auto b = CMatrixBlock::Create(type, 1, 3);
        b->As<int32_t>()[0] = std::numeric_limits<int32_t>::min();
        b->As<int32_t>()[1] = -1;
        b->As<int32_t>()[2] = std::numeric_limits<int32_t>::max();
        blocks.push_back(std::move(b));
    }
    auto f32 = CMatrixBlock::Create(kBlockF32, 3, 1);
    f32->As<float>()[0] = -0.0f;
    f32->As<float>()[1] = 1e-38f;
    f32->As<float>()[2] = std::numeric_limits<float>::infinity();
    blocks.push_back(std::move(f32));
    auto f64 = CMatrixBlock::Create(kBlockF64, 2, 2);
    f64->As<double>()[0] = 3.141592653589793;
    f64->As<double>()[1] = -1e300;
    f64->As<double>()[2] = 4.9e-324;
    f64->As<double>()[3] = 0.1;
    blocks.push_back(std::move(f64));
    blocks.push_back(CMatrixBlock::Create(kBlockF64, 0, 5)); // empty
    blocks.push_back(CMatrixBlock::FromText("NEW:RLDA_PLUS_MQDF"));

    CCmmFileOperatorImp writer;
    // Open returns 0 on success and 1 when the operator already has a file open.
    ASSERT_EQ(writer.Open(path, true), 0);
    EXPECT_EQ(writer.Open(path, false), 1) << "a second open is refused";
    for (const auto& b : blocks) {
        ASSERT_EQ(writer.WriteBlock(*b), 0);
    }
    // WriteString stores a tag, which is read back as a block with IsTag and the same text.
    ASSERT_EQ(writer.WriteString("-F"), 0);
    writer.Close();

    CCmmFileOperatorImp reader;
    ASSERT_EQ(reader.Open(path, false), 0);
    for (const auto& b : blocks) {
        BlockPtr r = reader.ReadBlock();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Type(), b->Type());
        EXPECT_EQ(r->Rows(), b->Rows());
        EXPECT_EQ(r->Cols(), b->Cols());
        ASSERT_EQ(r->ByteSize(), b->ByteSize());
        if (b->ByteSize() > 0) // an empty block has no bytes to point at
            EXPECT_EQ(std::memcmp(r->Bytes(), b->Bytes(), b->ByteSize()), 0);
    }
    BlockPtr tag = reader.ReadBlock();
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->IsTag());
    EXPECT_EQ(tag->Text(), "-F");
    // Past the last block ReadBlock returns null.
    EXPECT_FALSE(reader.ReadBlock());
}

TEST(BlockFile, OnDiskLayoutIsLittleEndian) {
    tsl::test::ScratchDir dir;
    const std::string path = (dir / "le.bin");
    auto b = CMatrixBlock::Create(kBlockI32, 1, 1);
    b->As<int32_t>()[0] = 0x01020304;
    CCmmFileOperatorImp w;
    ASSERT_EQ(w.Open(path, true), 0);
    ASSERT_EQ(w.WriteBlock(*b), 0);
    w.Close();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Rows 1, columns 1 and the type code each take four bytes, then the element 0x01020304 is
    // stored as 4, 3, 2, 1, least significant byte first.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(bytes, expected);
}

TEST(BlockFile, TypeWithoutStorage) {
    tsl::test::ScratchDir dir;
    // A type-7 block of one element carries no bytes; the next header follows at once.
    std::vector<uint8_t> b;
    PutHeader(b, 1, 1, 7);
    PutTag(b, "OK");
    PutHeader(b, 2, 1, 7); // two elements of a type without storage: reading ends
    PutTag(b, "never");
    const std::string path = (dir / "t7.bin");
    WriteBytes(path, b);
    CCmmFileOperatorImp r;
    ASSERT_EQ(r.Open(path, false), 0);
    BlockPtr first = r.ReadBlock();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Type(), 7);
    EXPECT_FALSE(first->HasStorage());
    BlockPtr tag = r.ReadBlock();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->Text(), "OK");
    // The two-element type-7 header ends reading, so the "never" tag after it is not returned.
    EXPECT_FALSE(r.ReadBlock());
}

TEST(BlockFile, DishonestHeadersEndReading) {
    tsl::test::ScratchDir dir;
    struct Case {
        const char* what;
        int32_t rows, cols, type;
        size_t payload;
    };
    // Each header disagrees with the bytes that follow it. Type 5 elements take 8 bytes here, so 2
    // x 2 needs 32 bytes and 31 are given. 2^20 by 2^20 is 2^40 elements. Two negatives multiply
    // to 16, which matches the 16 bytes of type 1, yet the block is still refused.
    const Case cases[] = {
        {"negative rows", -1, 4, 1, 16},
        {"negative columns", 4, -4, 5, 16},
        {"both negative (positive product)", -4, -4, 1, 16},
        {"more elements than bytes left", 1000, 1000, 5, 64},
        {"product beyond 32 bits", 1 << 20, 1 << 20, 1, 64},
        {"truncated elements", 2, 2, 5, 31},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b;
        PutHeader(b, c.rows, c.cols, c.type);
        b.resize(b.size() + c.payload, 0x41);
        const std::string path = (dir / "bad.bin");
        WriteBytes(path, b);
        CCmmFileOperatorImp r;
        ASSERT_EQ(r.Open(path, false), 0);
        EXPECT_FALSE(r.ReadBlock()) << c.what;
        // After a failed read the operator keeps refusing rather than resyncing on later bytes.
        EXPECT_FALSE(r.ReadBlock()) << c.what << ": reading stays ended";
    }
    // A header cut short.
    const std::string path = (dir / "short.bin");
    // Six bytes, half of the twelve a header needs.
    WriteBytes(path, {1, 0, 0, 0, 1, 0});
    CCmmFileOperatorImp r;
    ASSERT_EQ(r.Open(path, false), 0);
    EXPECT_FALSE(r.ReadBlock());
}

TEST(BlockFile, OperatorsAndBlockOperations) {
    EXPECT_TRUE(CreateFileOperator("cMM"));
    // A mixed-case name is accepted, while a name with an extra character gets no operator.
    EXPECT_FALSE(CreateFileOperator("Cmm2"));
    CCmmFileOperatorImp idle;
    // With no open stream, WriteBlock returns 1 and ReadBlock returns null; opening a path under a
    // missing directory also returns 1.
    EXPECT_EQ(idle.WriteBlock(*CMatrixBlock::FromText("x")), 1) << "no write stream";
    EXPECT_FALSE(idle.ReadBlock());
    EXPECT_EQ(idle.Open("/nonexistent/dir/file", false), 1);

    auto m = CMatrixBlock::Create(kBlockI32, 2, 6);
    // The 12 elements of the 2 x 6 block reshape to 3 rows of 4 columns. Five rows do not divide
    // 12, so Reshape(5) fails.
    EXPECT_TRUE(m->Reshape(3));
    EXPECT_EQ(m->Cols(), 4);
    EXPECT_FALSE(m->Reshape(5));
    EXPECT_FALSE(CMatrixBlock::Create(kBlockU8, -1, 2));

    auto a = CMatrixBlock::Create(kBlockF64, 2, 3);
    auto b = CMatrixBlock::Create(kBlockF64, 3, 1);
    for (int i = 0; i < 6; ++i) {
        a->As<double>()[i] = i + 1; // 1 2 3 / 4 5 6
    }
    for (int i = 0; i < 3; ++i) {
        b->As<double>()[i] = 1 - i; // 1 0 -1
    }
    BlockPtr p = CMatrixBlock::Multiply(*a, *b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Rows(), 2);
    EXPECT_EQ(p->Cols(), 1);
    // Row 1 is 1*1 + 2*0 + 3*(-1) = -2, and row 2 is 4*1 + 5*0 + 6*(-1) = -2.
    EXPECT_DOUBLE_EQ(p->As<double>()[0], -2);
    EXPECT_DOUBLE_EQ(p->As<double>()[1], -2);
    // A 3 x 1 block times a 3 x 1 block has inner sizes 1 and 3, so no product is made.
    EXPECT_FALSE(CMatrixBlock::Multiply(*b, *b)) << "3×1 by 3×1";
    auto f = CMatrixBlock::Create(kBlockF32, 3, 1);
    EXPECT_FALSE(CMatrixBlock::Multiply(*a, *f)) << "only type 5 multiplies";
    BlockPtr d = f->ToDouble();
    EXPECT_EQ(d->Type(), kBlockF64);
    EXPECT_EQ(d->Rows(), 3);
}

// Each file starts with the tag blocks a template reader expects, then breaks a rule further in.
// CreateRecognitionEngine must return null for all of them, including a missing or zero-length
// file.
TEST(HostileTemplates, NoEngineNoCrash) {
    tsl::test::ScratchDir dir;
    auto engineFrom = [&](const std::vector<uint8_t>& bytes) {
        const std::string path = (dir / "t.tpl");
        WriteBytes(path, bytes);
        return CreateRecognitionEngine(path);
    };
    EXPECT_FALSE(CreateRecognitionEngine((dir / "missing.tpl")));
    EXPECT_FALSE(engineFrom({})) << "zero-length";
    {
        std::vector<uint8_t> b;
        PutTag(b, "NEW:MQDF");
        PutTag(b, "+ab");
        // 0x7fffffff squared is about 2^62 elements, far beyond any file.
        PutHeader(b, 0x7fffffff, 0x7fffffff, 5); // huge mean
        EXPECT_FALSE(engineFrom(b));
    }
    {
        std::vector<uint8_t> b;
        PutTag(b, "NEW:MQDF");
        // A tag of 4 MiB is refused both when its bytes are absent and when they are really there.
        PutHeader(b, 1, 4 << 20, 1); // a tag of megabytes, announced but not there
        EXPECT_FALSE(engineFrom(b)) << "announced";
        b.resize(b.size() + (4 << 20), 'x'); // and actually there
        EXPECT_FALSE(engineFrom(b)) << "present";
    }
    {
        std::vector<uint8_t> b;
        PutTag(b, "NEW:MQDF");
        PutHeader(b, 1, 1, 7);
        EXPECT_FALSE(engineFrom(b)) << "a type-7 block in the tag position";
    }
    {
        // Each block is individually consistent: 3 x 1 of type 5 is followed by exactly 24 bytes.
        // Only their sizes do not fit one another.
        std::vector<uint8_t> b;
        PutTag(b, "NEW:MQDF");
        PutTag(b, "+ab");
        PutHeader(b, 3, 1, 5);
        for (int i = 0; i < 3 * 8; ++i) {
            b.push_back(0);
        }
        PutHeader(b, 2, 2, 5); // eigenvectors of 2 columns for a mean of 3
        b.resize(b.size() + 32, 0);
        PutHeader(b, 2, 1, 5);
        b.resize(b.size() + 16, 0);
        PutHeader(b, 1, 1, 5);
        b.resize(b.size() + 8, 0);
        PutHeader(b, 1, 1, 5);
        b.resize(b.size() + 8, 0);
        EXPECT_FALSE(engineFrom(b)) << "class blocks that do not fit together";
    }
    // A fixed seed makes the 200 random tails the same on every run.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b;
        PutTag(b, i % 2 ? "NEW" : "NEW:RLDA_PLUS_MQDF");
        const size_t n = rng() % 400;
        for (size_t k = 0; k < n; ++k) {
            b.push_back(uint8_t(rng()));
        }
        auto engine = engineFrom(b);
        // If random bytes happen to form a loadable engine, Recognize on a 2 x 2 image must still
        // return without crashing.
        if (engine) {
            char codes[11] = {};
            double dist[5] = {};
            const uint8_t px[4] = {0, 9, 9, 0};
            engine->Recognize(px, 2, 2, codes, 5, dist);
        }
    }
}
