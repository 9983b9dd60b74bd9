// A fresh folder on the real file system for each test, on either platform, and what the tests
// on it need beyond the file service: hard links, permission changes, and the platform's own
// answers where the two platforms differ (testfs_posix_test.cpp, testfs_windows_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "libfendral/host.hpp"
#include "libfendral/io.hpp"
#include "libfendral/platform.hpp"

namespace fendral::testfs {

// A new empty folder (a slash path) under the platform's temporary folder.
std::string makeTempDir();
// Removes the folder and everything in it, read-only files too.
void removeTree(const std::string& dir);
// A second name for the file; false when the file system has no hard links.
bool hardLink(const std::string& existing, const std::string& name);
// Sets the file's permission bits; on Windows only the owner's write bit counts (the read-only
// attribute).
void setPerm(const std::string& name, std::uint32_t perm);
// The code of the platform's "disk full" failure.
int diskFullCode();
// POSIX only: runs fn in a child process that has given up root, so that permission bits apply;
// fn's result, or 99 when root could not be given up, 100 when the child did not exit.
int asNobody(const std::function<int()>& fn);

// What a platform's file service answers where the two platforms differ.
struct Differences {
    // The permission bits a file made or saved with each of these reads back with.
    std::uint32_t perm0640, perm0604, perm0444;
    // Whether the recovery folder is made 0700 (Windows has no such bits).
    bool privateFolderBits;
    // The recovery folder chosen with no home folder.
    std::string recoveryWithoutHome;
};
extern const Differences differences;

template <class FS> class TmpDir : public ::testing::Test {
  protected:
    void SetUp() override {
        InitProcess();
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { removeTree(dir); }
    std::string p(const std::string& name) { return dir + "/" + name; }
    // Writes the file with exactly perm, also when it was there before.
    void put(const std::string& name, std::string_view data, std::uint32_t perm = 0644) {
        setPerm(p(name), 0644); // a read-only file left from before can be written again
        auto f = fs.OpenFile(p(name), open::wronly | open::create | open::trunc, perm);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE((*f)->Write(data));
        ASSERT_TRUE((*f)->Close());
        setPerm(p(name), perm);
    }
    // The file's bytes, or the error's text in angle brackets.
    std::string get(const std::string& name) {
        auto f = fs.OpenFile(p(name), open::rdonly, 0);
        if (!f) return "<" + f.error().text() + ">";
        auto s = readAllFrom(**f);
        (void)(*f)->Close();
        return s ? *s : "<" + s.error().text() + ">";
    }
    bool exists(const std::string& name) { return bool(fs.Lstat(p(name))); }
    FileInfo info(const std::string& name) {
        auto fi = fs.Lstat(p(name));
        EXPECT_TRUE(fi) << name << ": " << fi.error().text();
        return fi ? *fi : FileInfo{};
    }

    FS fs;
    std::string dir;
};

} // namespace fendral::testfs
