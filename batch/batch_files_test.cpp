// Shards and folder checks: the hash is FNV-1a 64 exactly (every machine of
// a sharded batch must agree), shards split a set without gaps or overlaps,
// and folder overlap is judged by whole path components.
#include <gtest/gtest.h>

#include "batch_files.h"

namespace {

TEST(BatchFiles, HashIsFnv1a64) {
    // Published FNV-1a 64-bit test vectors.
    EXPECT_EQ(osselbatch::StableHash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(osselbatch::StableHash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(osselbatch::StableHash("foobar"), 0x85944171f73967e8ULL);
}

TEST(BatchFiles, ShardsCoverEveryPathOnce) {
    for (int count : {1, 2, 3, 7}) {
        for (int i = 0; i < 200; ++i) {
            const std::string path = "dir" + std::to_string(i % 5) + "/file " + std::to_string(i) + ".pdf";
            int owners = 0;
            for (int k = 1; k <= count; ++k)
                owners += osselbatch::InShard(path, k, count) ? 1 : 0;
            EXPECT_EQ(owners, 1) << path << " in " << count << " shards";
        }
    }
}

TEST(BatchFiles, Overlap) {
    struct Case {
        const char *a, *b;
        bool overlap;
    };
    const Case cases[] = {
        {"/data/in", "/data/in", true},      {"/data/in", "/data/in/out", true}, {"/data/in/out", "/data/in", true},
        {"/data/in", "/data/inside", false}, {"/data/in", "/data/out", false},   {"/", "/data", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(osselbatch::PathsOverlap(c.a, c.b), c.overlap) << c.a << " / " << c.b;
    }
    EXPECT_EQ(osselbatch::ResolvedPath("/data/in/"), "/data/in");
    EXPECT_EQ(osselbatch::ResolvedPath("/data/x/../in/./sub"), "/data/in/sub");
}

} // namespace
