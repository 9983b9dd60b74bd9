/*
 * Checks the version report bottom up: time parsing, the stamp, version splitting, then whole
 * reports that From builds from a sample record, and last what the build itself generated. The
 * tables compare displayed text, so shown turns a Timestamp into a string first, and a failing row
 * prints its input. The sample stamp and record share module paths, which lets the Report tests
 * show which source wins.
 */
#include "libfendral/buildinfo/buildinfo.hpp"

#include <gtest/gtest.h>

namespace fendral::buildinfo {
namespace {

std::string shown(const Timestamp& t) {
    return t ? display(*t) : "zero";
}

// The rows cover offsets that move the date over midnight, leap years and refused text. 2100 is
// divisible by 100 but not by 400, so it has no February 29; seconds are cut, so 59.999999 stays
// in minute 08.
TEST(Time, RFC3339) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06 07:08"},
        {"2024-05-06T07:08:59.999999Z", "2024-05-06 07:08"},
        {"2024-05-06T07:08:09+02:00", "2024-05-06 05:08"},
        {"2024-12-31T23:30:00-01:00", "2025-01-01 00:30"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29 23:30"},
        {"2023-03-01T00:30:00+01:00", "2023-02-28 23:30"},
        {"1970-01-01T00:00:00Z", "1970-01-01 00:00"},
        {"1969-12-31T23:59:59Z", "1969-12-31 23:59"},
        {"0001-01-01T00:00:00Z", "0001-01-01 00:00"},
        {"2000-02-29T12:00:00Z", "2000-02-29 12:00"},
        {"2100-02-29T12:00:00Z", "zero"},
        {"2024-13-01T00:00:00Z", "zero"},
        {"2024-04-31T00:00:00Z", "zero"},
        {"2024-05-06T24:00:00Z", "zero"},
        {"2024-05-06T07:60:00Z", "zero"},
        {"2024-05-06T07:08:60Z", "zero"},
        {"2024-05-06 07:08:09Z", "zero"},
        {"2024-05-06T07:08:09", "zero"},
        {"2024-05-06T07:08:09.Z", "zero"},
        {"2024-05-06T07:08:09+0200", "zero"},
        {"2024-05-06T07:08:09Zx", "zero"},
        {"2024-5-06T07:08:09Z", "zero"},
        {"", "zero"},
    };
    for (auto& c : cases) EXPECT_EQ(shown(parseRFC3339(c.in)), c.want) << c.in;
}

TEST(ParseStamp, Pieces) {
    auto t = [](const char* s) { return parseRFC3339(s); };
    // The first commit is cut to seven characters. The second time is 07:08:09 in UTC once its
    // offset is taken off, and its final plus sets Modified.
    auto m = parseStamp("ombrel=1a2b3c4d5e@2024-05-06T07:08:09Z;"
                        "ombrel/Quillo=abc@2024-05-06T09:08:09+02:00+;"
                        "ombrel/x=@2024-05-06T07:08:09Z;" // no commit
                        "ombrel/y=abc;"                   // no time
                        "ombrel/z=abc@yesterday;"         // a time that does not read
                        "nonsense;;"
                        "ombrel/w=old@2020-01-01T00:00:00Z;"
                        "ombrel/w=new@2021-01-01T00:00:00Z"); // the later piece wins
    std::map<std::string, local, std::less<>> want = {
        {"ombrel", {"1a2b3c4", t("2024-05-06T07:08:09Z"), false}},
        {"ombrel/Quillo", {"abc", t("2024-05-06T07:08:09Z"), true}},
        {"ombrel/w", {"new", t("2021-01-01T00:00:00Z"), false}},
    };
    EXPECT_EQ(m, want);
    // Splitting empty text gives one empty piece, which has no equals sign and is skipped.
    EXPECT_TRUE(parseStamp("").empty());
}

// Rows with a time take one of the three accepted shapes. Among the others, some come close but
// stay plain because the month is 13, a digit is an x, or the last part has 11 characters instead
// of 12.
TEST(Pseudo, Versions) {
    struct Case {
        std::string in, version, commit, time;
    } cases[] = {
        {"v0.0.0-20240506070809-abcdef123456", "untagged", "abcdef1", "2024-05-06 07:08"},
        {"v1.2.4-0.20240506070809-abcdef123456", "1.2.3+", "abcdef1", "2024-05-06 07:08"},
        {"v1.2.3-pre.0.20240506070809-abcdef123456", "1.2.3-pre+", "abcdef1", "2024-05-06 07:08"},
        {"v1.2.3-pre.1.0.20240506070809-abcdef123456+incompatible", "1.2.3-pre.1+", "abcdef1",
         "2024-05-06 07:08"},
        {"v1.2.3", "1.2.3", "", "zero"},
        {"1.2.3-rc1", "1.2.3-rc1", "", "zero"},
        {"v2.0.0+incompatible", "2.0.0", "", "zero"},
        // A base of .0 has no previous release: the 16-character form is looked at as .0. form.
        {"v1.2.0-0.20240506070809-abcdef123456", "1.2.0-0.20240506070809-abcdef123456", "", "zero"},
        {"v0.0.0-20241306070809-abcdef123456", "0.0.0-20241306070809-abcdef123456", "", "zero"},
        {"v0.0.0-2024050607080x-abcdef123456", "0.0.0-2024050607080x-abcdef123456", "", "zero"},
        {"v1.0.0-abc-abcdef12345", "1.0.0-abc-abcdef12345", "", "zero"},
    };
    for (auto& c : cases) {
        pseudoVersion p = pseudo(c.in);
        EXPECT_EQ(p.version, c.version) << c.in;
        EXPECT_EQ(p.commit, c.commit) << c.in;
        EXPECT_EQ(shown(p.time), c.time) << c.in;
    }
}

// A result equal to the input means there is no earlier release: the last number is 0, missing or
// too large for 64 bits. Text after the number is lost, as in 1.2.4rc.
TEST(Previous, Versions) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"1.2.4", "1.2.3"}, {"1.2.10", "1.2.9"},
        {"1.2.0", "1.2.0"}, {"1", "1"},
        {"1.x", "1.x"},     {"1.2.4rc", "1.2.3"},
        {"1.", "1."},       {"v1.99999999999999999999", "v1.99999999999999999999"},
    };
    for (auto& c : cases) EXPECT_EQ(previous(c.in), c.want) << c.in;
}

// Both commits are longer than seven characters and differ from the one in record(), so a report
// shows which source it used.
const char* stamp = "ombrel=1111111aaaa@2024-01-02T03:04:05Z;"
                    "ombrel/libfendral=2222222bbbb@2024-02-03T04:05:06Z+";

// The dependencies take different paths through From: two local ones, of which only the first is
// in the stamp, one outside the own prefix, one replaced and one plainly tagged.
BuildRecord record(bool modified) {
    return BuildRecord{
        "ombrel",
        {
            {{"ombrel/libfendral", "(devel)"}, std::nullopt},
            {{"ombrel/Quillo", ""}, std::nullopt},
            {{"elsewhere.org/lib", "(devel)"}, std::nullopt},
            {{"ombrel/Bramblet", "v1.0.0"},
             BuildModule{"../Bramblet", "v1.2.4-0.20240506070809-abcdef123456"}},
            {{"ombrel/tagged", "v3.1.4"}, std::nullopt},
        },
        {
            {"vcs", "git"},
            {"vcs.revision", "1a2b3c4d5e6f"},
            {"vcs.time", "2024-05-06T09:08:09+02:00"},
            {"vcs.modified", modified ? "true" : "false"},
        },
    };
}

// The stamp names ombrel, yet no commit shows: a null record ends From before the stamp is read.
TEST(Report, NoRecord) {
    Info i = From(nullptr, "ombrel", "0.1.0", "2024-05-06T07:08:09Z", stamp);
    EXPECT_EQ(i.Line(), "ombrel version: 0.1.0 built: 2024-05-06 07:08");
    EXPECT_EQ(i.Verbose(), "Application:\n  ombrel: 0.1.0, built 2024-05-06 07:08\n");
    Info bare = From(nullptr, "ombrel", "", "not a time", "");
    EXPECT_EQ(bare.Line(), "ombrel version: unknown");
    EXPECT_EQ(bare.Verbose(), "Application:\n  ombrel: unknown\n");
}

// The record's revision beats the stamp's 1111111, and its time of 09:08 at +02:00 shows as 07:08.
// The dependency outside ombrel/ is left out, and Bramblet takes its replacement's version. The
// longest name, libfendral, has 10 characters, so the column is 11 wide with the colon.
TEST(Report, WithRecord) {
    BuildRecord bi = record(true);
    Info i = From(&bi, "ombrel", "0.1.0", "2024-05-07T10:11:12Z", stamp);
    EXPECT_EQ(i.Line(), "ombrel version: 0.1.0 (1a2b3c4+) built: 2024-05-07 10:11");
    EXPECT_EQ(i.Verbose(),
              "Application:\n"
              "  ombrel:     0.1.0 (1a2b3c4+) 2024-05-06 07:08, built 2024-05-07 10:11\n"
              "Dependencies:\n"
              "  libfendral: (workspace) (2222222+) 2024-02-03 04:05\n"
              "  Quillo:     (workspace)\n"
              "  Bramblet:   1.2.3+ (abcdef1) 2024-05-06 07:08\n"
              "  tagged:     3.1.4\n");
    BuildRecord clean = record(false);
    EXPECT_EQ(From(&clean, "ombrel", "0.1.0", "", "").Line(), "ombrel version: 0.1.0 (1a2b3c4)");
}

// The record has no revision and its time does not parse, so commit and time both come from the
// stamp's ombrel piece.
TEST(Report, StampStandsInForMissingRevision) {
    BuildRecord bi{"ombrel", {}, {{"vcs.time", "garbage"}}};
    Info i = From(&bi, "ombrel", "0.1.0", "", stamp);
    EXPECT_EQ(i.Commit, "1111111");
    EXPECT_EQ(shown(i.Time), "2024-01-02 03:04");
    EXPECT_EQ(i.Verbose(), "Application:\n  ombrel: 0.1.0 (1111111) 2024-01-02 03:04\n");
}

TEST(Report, NamesLineUp) {
    // Names of 6 and 9 characters: width 10 for the name and its colon.
    Module a, b;
    a.Name = "ombrel";
    a.Version = "1";
    b.Name = "ninechars";
    b.Version = "2";
    // The 7 characters of the first name and colon get 3 of padding plus the fixed space; the
    // second fills all 10 and gets only the space.
    EXPECT_EQ(row(10, a), "  ombrel:    1");
    EXPECT_EQ(row(10, b), "  ninechars: 2");
    Info i;
    i.Name = "ombrel";
    i.Version = "1";
    i.Deps = {b};
    EXPECT_EQ(i.Verbose(), "Application:\n  ombrel:    1\nDependencies:\n  ninechars: 2\n");
}

TEST(Report, TheBuildsOwnRecord) {
    Info i = Read("ombrel", Version());
    EXPECT_FALSE(Version().empty());
    EXPECT_TRUE(i.Built.has_value()); // the build always sets its time
    EXPECT_EQ(Line(), i.Line());
    EXPECT_TRUE(Line().starts_with("ombrel version: " + std::string(Version())));
    EXPECT_TRUE(Verbose().starts_with("Application:\n  ombrel:"));
    // From copies Path out of the record; without a record it stays empty, and so do the commit,
    // time and dependencies.
    if (!i.Path.empty()) { // built from a checkout
        EXPECT_EQ(i.Commit.size(), 7u);
        EXPECT_TRUE(i.Time.has_value());
        EXPECT_EQ(i.Deps.size(), 3u);
    }
}

} // namespace
} // namespace fendral::buildinfo
