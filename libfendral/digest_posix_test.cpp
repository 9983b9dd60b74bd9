// Differential check against the system's sha256sum, md5sum and cksum on random inputs.
#include "libfendral/digest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "libfendral/command_posix_testutil.hpp"

namespace fendral {
namespace {

using testcmd::have;
using testcmd::output;

// Each input goes to its own file, each tool runs once over all the files, and its output is read
// back in the same order to compare with the digests computed here.
TEST(DigestOracle, RandomInputsOfManyLengths) {
    for (const char* tool : {"sha256sum", "md5sum", "cksum"})
        if (!have(tool)) GTEST_SKIP() << tool << " not installed";
    namespace fs = std::filesystem;
    // The process number keeps two runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("ombrel-digest-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(20261215);
    std::vector<size_t> lengths;
    // Every length from 0 to 200 crosses the 64-byte block edges and the padding edges, such as 55
    // to 56 and 119 to 120.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 511, 4095, 4096, 65535, 65536, 65537, 1 << 20, 3000001})
        lengths.push_back(n);
    std::vector<std::string> datas;
    std::string names;
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string s(lengths[i], '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a tool reads it.
        std::ofstream(dir / std::to_string(i), std::ios::binary) << s;
        datas.push_back(std::move(s));
        names += " " + std::to_string(i);
    }
    std::string cd = "cd '" + dir.string() + "' && ";
    std::istringstream sha(output(cd + "sha256sum" + names)), md5(output(cd + "md5sum" + names)),
        ck(output(cd + "cksum" + names));
    for (size_t i = 0; i < datas.size(); ++i) {
        std::string want, name;
        sha >> want >> name;
        EXPECT_EQ(sha256Hex(datas[i]), want) << "length " << lengths[i];
        md5 >> want >> name;
        EXPECT_EQ(md5Hex(datas[i]), want) << "length " << lengths[i];
        std::uint64_t crc = 0, count = 0;
        // cksum prints the checksum, the byte count and the name, so three fields are read per
        // line.
        ck >> crc >> count >> name;
        EXPECT_EQ(cksumCrc(datas[i]), crc) << "length " << lengths[i];
        EXPECT_EQ(count, datas[i].size());
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace fendral
