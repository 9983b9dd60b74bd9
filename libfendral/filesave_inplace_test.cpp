// A save into a folder that takes no new file writes over the file itself: the bytes on a small
// device after a save that does not fit, and after one where no room can be reserved.
#include <gtest/gtest.h>

#include "libfendral/filesave.hpp"
#include "libfendral/memfiles.hpp"

namespace fendral {
namespace {

std::string text(size_t n, char fill) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s.push_back(i % 61 == 60 ? '\n' : char(fill + i % 7));
    return s;
}

// MemFiles whose open files offer no way to reserve room or set their length.
class plainFiles : public MemFiles {
  public:
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        auto f = MemFiles::OpenFile(name, flag, perm);
        if (!f) return f;
        return std::shared_ptr<File>(std::make_shared<plain>(*f));
    }

  private:
    class plain : public File {
      public:
        explicit plain(std::shared_ptr<File> f) : f_(std::move(f)) {}
        Result<size_t> Read(std::span<char> b) override { return f_->Read(b); }
        Result<size_t> Write(std::string_view d) override { return f_->Write(d); }
        Status Close() override { return f_->Close(); }

      private:
        std::shared_ptr<File> f_;
    };
};

template <class FS> struct lockedFolder {
    FS fs;
    const std::string name = "/locked/f.txt";
    explicit lockedFolder(const std::string& old) {
        EXPECT_TRUE(fs.MkdirAll("/locked"));
        EXPECT_TRUE(fs.WriteFile(name, old, 0644));
        EXPECT_TRUE(fs.Chmod("/locked", 0555));
    }
    std::string bytes() { return fs.ReadFile(name).value_or("<unreadable>"); }
};

TEST(SaveInPlace, TextThatDoesNotFitLeavesTheOldBytesWhole) {
    const std::string old = text(150000, 'a');
    const std::string grown = text(300001, 'A');
    lockedFolder<MemFiles> d(old);
    d.fs.SetCapacity(256 << 10);
    auto s = SaveFile(d.fs, d.name, grown, SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("no space left on device"), std::string::npos)
        << s.error().text();
    EXPECT_NE(s.error().text().find("the file is left as it was"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(d.bytes(), old);
    EXPECT_FALSE(d.fs.Stat("/locked/.f.txt.ombrel-new"));

    // The device fills at chosen bytes beyond the old end, in pieces as vi hands its text out.
    for (size_t room : {size_t(0), size_t(1), size_t(4096), grown.size() - old.size() - 1}) {
        SCOPED_TRACE(room);
        d.fs.SetCapacity(old.size() + room);
        auto pieces = [&](const PutPiece& put) -> Status {
            for (size_t at = 0; at < grown.size(); at += 1000)
                if (auto p = put(std::string_view(grown).substr(at, 1000)); !p) return p;
            return {};
        };
        EXPECT_FALSE(SaveFile(d.fs, d.name, pieces, SaveOptions{}));
        EXPECT_EQ(d.bytes(), old);
    }

    // Texts that fit: shorter ones leave no old tail, longer ones grow the file.
    d.fs.SetCapacity(256 << 10);
    for (const std::string& fits : {std::string("short\n"), std::string(), text(200000, 'k')}) {
        ASSERT_TRUE(SaveFile(d.fs, d.name, fits, SaveOptions{}));
        EXPECT_EQ(d.bytes(), fits);
    }
}

// With the room held, the write can still stop part way: the device fails at a chosen byte
// (once, or for good), or the text cannot be made to its end. The old bytes are put back
// whenever the device takes them.
TEST(SaveInPlace, AWriteThatStopsPartWayPutsTheOldBytesBack) {
    const std::string old = text(150000, 'a');
    enum class stop { deviceOnce, deviceForGood, text };
    struct row {
        stop how;
        size_t at;
        size_t size;
    };
    // clang-format off
    const row rows[] = {
        {stop::deviceOnce, 0, 200000},     {stop::deviceOnce, 1, 200000},
        {stop::deviceOnce, 149999, 200000}, {stop::deviceOnce, 150001, 200000},
        {stop::deviceOnce, 199000, 200000}, {stop::deviceOnce, 5000, 6000},
        {stop::text, 0, 200000},           {stop::text, 120000, 200000},
        {stop::text, 3000, 6000},          {stop::deviceForGood, 70000, 200000},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << int(r.how) << " at " << r.at << " of " << r.size);
        lockedFolder<MemFiles> d(old);
        const std::string grown = text(r.size, 'A');
        const Error io(Errc::other, "input/output error");
        auto pieces = [&](const PutPiece& put) -> Status {
            for (size_t at = 0; at < grown.size(); at += 1000) {
                std::string_view piece = std::string_view(grown).substr(at, 1000);
                if (at <= r.at && r.at < at + piece.size()) {
                    if (r.how == stop::text) return fail(Errc::other, "out of memory");
                    if (auto p = put(piece.substr(0, r.at - at)); !p) return p;
                    d.fs.FailOn("write", d.name, io);
                    auto p = put(piece.substr(r.at - at));
                    if (r.how == stop::deviceOnce) d.fs.FailOn("write", d.name, std::nullopt);
                    if (!p) return p;
                }
                if (auto p = put(piece); !p) return p;
            }
            return {};
        };
        auto s = SaveFile(d.fs, d.name, pieces, SaveOptions{});
        ASSERT_FALSE(s);
        if (r.how == stop::deviceForGood) {
            // Nothing can be written back: the message says the file holds neither text.
            EXPECT_NE(s.error().text().find("the save stopped part way"), std::string::npos)
                << s.error().text();
            continue;
        }
        EXPECT_NE(s.error().text().find("the file is left as it was"), std::string::npos)
            << s.error().text();
        EXPECT_TRUE(d.bytes() == old) << d.bytes().size() << " bytes";
        // The device is whole again: the same save goes through.
        ASSERT_TRUE(SaveFile(d.fs, d.name, grown, SaveOptions{}));
        EXPECT_TRUE(d.bytes() == grown) << d.bytes().size() << " bytes";
    }
}

TEST(SaveInPlace, NoRoomThatCanBeReservedRefusesBeforeTouchingTheFile) {
    lockedFolder<plainFiles> d("old text\n");
    auto s = SaveFile(d.fs, d.name, "new\n", SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::unsupported));
    EXPECT_NE(s.error().text().find("its folder takes no new file"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(d.bytes(), "old text\n");
    // Where the folder takes the new file, the same service saves as always.
    ASSERT_TRUE(d.fs.Chmod("/locked", 0755));
    ASSERT_TRUE(SaveFile(d.fs, d.name, "new\n", SaveOptions{}));
    EXPECT_EQ(d.bytes(), "new\n");
}

TEST(SaveInPlace, AFailingReservationIsReportedAndChangesNothing) {
    lockedFolder<MemFiles> d("old\n");
    d.fs.FailOn("reserve", d.name, Error(Errc::other, "input/output error"));
    auto s = SaveFile(d.fs, d.name, text(5000, 'x'), SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("input/output error"), std::string::npos) << s.error().text();
    EXPECT_EQ(d.bytes(), "old\n");
}

} // namespace
} // namespace fendral
