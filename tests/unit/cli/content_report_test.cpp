// The content commands' report lines exactly as an operator reads them: the upload summary and its
// invalidation (and the failure when objects were written without one), the sync change lines and
// summary, the release table with "-" for an unset creation time, the pruned releases and the
// rollback line.

#include "cli/content_report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorlis::cli {
namespace {

// Each test fills a result struct by hand, hands it to one of the printing functions with string
// streams, and compares the captured text. reportUploadResultTo takes an output and an error
// stream and returns the exit status; the other printers write to a single stream. The earlier
// tests fix the layout for ordinary values, and the last one sends control characters through the
// same functions. The expected strings repeat the numbers set in the structs, so a fixture value
// and its text have to change together.
TEST(UploadReport, SummaryInvalidationOrRefusal) {
  const struct {
    std::string name;
    std::int64_t uploaded;
    std::string invalidation;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"written and invalidated", 2, "I2EXAMPLE", 0,
       "Upload complete: 2 uploaded, 3 unchanged, 512 bytes written to s3://vorlis-site\n"
       "CloudFront invalidation I2EXAMPLE created for /*, /index.html\n",
       ""},
      {"nothing written, still invalidated", 0, "I3EXAMPLE", 0,
       "Upload complete: 0 uploaded, 3 unchanged, 512 bytes written to s3://vorlis-site\n"
       "CloudFront invalidation I3EXAMPLE created for /*, /index.html\n",
       ""},
      {"nothing written, no invalidation", 0, "", 0,
       "Upload complete: 0 uploaded, 3 unchanged, 512 bytes written to s3://vorlis-site\n"
       "No CloudFront invalidation was needed.\n",
       ""},
      {"written without an invalidation", 1, "", 1, "",
       "upload failed: CloudFront invalidation was not created\n"},
  };
  // The count and the invalidation ID decide together: an empty ID gives status 0 when nothing was
  // uploaded and status 1 when one object was. In that failing case the summary is withheld as
  // well, so standard output stays empty although the bucket and the counts are set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site::UploadResult result;
    result.Bucket = "vorlis-site";
    result.Uploaded = c.uploaded;
    result.Unchanged = 3;
    result.Bytes = 512;
    result.InvalidationID = c.invalidation;
    // The paths are set in every case but reach the output only next to an ID, joined by a comma
    // and a space.
    result.InvalidationPaths = {"/*", "/index.html"};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(reportUploadResultTo(out, err, result), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(SyncReport, ChangeLinesThenTheSummary) {
  site::UploadResult result;
  result.Uploaded = 1;
  result.Deleted = 2;
  result.Unchanged = 7;
  result.Changes = {
      {"upload", "about.html", 14}, {"update", "css/site.css", 0}, {"delete", "old page.html", 9}};
  // The columns are action, size and path, while the initializers above give the path before the
  // size. The path comes last and is printed with its space unquoted.
  const std::string lines = "upload\t14\tabout.html\nupdate\t0\tcss/site.css\ndelete\t9\told page.html\n";
  std::ostringstream applied;
  // The summary takes its figures from the three counters and doesn't count the change lines:
  // Changes holds one delete, yet the text says 2 deleted.
  printSyncResultTo(applied, result, false);
  EXPECT_EQ(applied.str(), lines + "Sync: 1 uploaded, 2 deleted, 7 unchanged\n");
  std::ostringstream planned;
  // The flag adds only the "(dry run)" suffix; the change lines are the same for a plan and for a
  // real run.
  printSyncResultTo(planned, result, true);
  EXPECT_EQ(planned.str(), lines + "Sync: 1 uploaded, 2 deleted, 7 unchanged (dry run)\n");

  std::ostringstream none;
  printSyncResultTo(none, site::UploadResult{}, true);
  EXPECT_EQ(none.str(), "Sync: 0 uploaded, 0 deleted, 0 unchanged (dry run)\n");
}

TEST(ReleasesReport, TableWithStatusCreationTimeAndProblem) {
  site::Release active;
  active.ID = "0123456789abcdef0123456789abcdef";
  active.CreatedAt = Time::fromUnix(1'700'000'000, 123'456'789);  // printed to the second, in UTC
  active.FileCount = 12;
  active.Bytes = 40960;
  active.Active = true;
  // CreatedAt, FileCount, Bytes and Active keep their defaults here, which gives "-", 0, 0 and
  // false in the second row. STATUS follows Incomplete alone.
  site::Release broken;
  broken.ID = "not-a-release";
  broken.Incomplete = true;
  broken.Problem =
      "corrupt release: invalid release ID \"not-a-release\": must be 16 or 32 lowercase hexadecimal "
      "characters";
  std::ostringstream out;
  const std::vector<site::Release> releases = {active, broken};
  printReleasesTo(out, releases);
  // A release without a problem still ends in a tab, so each row has all seven columns.
  EXPECT_EQ(out.str(),
            "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n"
            "true\tcomplete\t0123456789abcdef0123456789abcdef\t2023-11-14T22:13:20Z\t12\t40960\t\n"
            "false\tincomplete\tnot-a-release\t-\t0\t0\t" +
                broken.Problem + "\n");

  // An empty list prints the header row and nothing else.
  std::ostringstream empty;
  printReleasesTo(empty, {});
  EXPECT_EQ(empty.str(), "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n");
}

TEST(ReleasesReport, PrunedReleasesAndRollback) {
  std::ostringstream pruned;
  const std::vector<std::string> ids = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};
  printPrunedTo(pruned, ids);
  EXPECT_EQ(pruned.str(),
            "deleted release aaaaaaaaaaaaaaaa\ndeleted release bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n");

  site::RollbackResult rolledBack;
  rolledBack.InvalidationID = "I1EXAMPLE";
  rolledBack.Release.ID = "0123456789abcdef";
  std::ostringstream out;
  printRollbackTo(out, rolledBack);
  EXPECT_EQ(out.str(), "Activated release 0123456789abcdef; invalidation I1EXAMPLE started.\n");
}

// Values read from the bucket and from CloudFront print escaped: none can break a line or split a
// column.
TEST(ContentReports, OutsideValuesPrintEscaped) {
  site::UploadResult uploaded;
  uploaded.Bucket = "vorlis-site";
  // The "\n" here is a real line break, while in the raw string below it is a backslash and an n.
  // Printed unescaped, it would start a second line that looks like a genuine invalidation.
  uploaded.InvalidationID = "I1\nCloudFront invalidation IFAKE";
  uploaded.InvalidationPaths = {"/*\x1b[2J"};
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(reportUploadResultTo(out, err, uploaded), 0);
  EXPECT_TRUE(
      out.str().ends_with(R"(CloudFront invalidation I1\nCloudFront invalidation IFAKE created for /*\x1b[2J)"
                          "\n"))
      << out.str();

  site::Release release;
  // Unescaped, the tabs would add columns and the line break would add a row for a release that
  // doesn't exist.
  release.ID = "a\tb\nfalse\tcomplete";
  release.Problem = "corrupt release: \x1b]0;title\x07";
  std::ostringstream table;
  printReleasesTo(table, std::vector<site::Release>{release});
  EXPECT_EQ(table.str(),
            "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n"
            "false\tcomplete\t"
            R"(a\tb\nfalse\tcomplete)"
            "\t-\t0\t0\t"
            R"(corrupt release: \x1b]0;title\a)"
            "\n");

  std::ostringstream pruned;
  printPrunedTo(pruned, std::vector<std::string>{"x\ndeleted release y"});
  EXPECT_EQ(pruned.str(),
            "deleted release "
            R"(x\ndeleted release y)"
            "\n");

  site::RollbackResult rolledBack;
  // Carriage return has the short escape \r, while 0x7f has none and prints in hexadecimal.
  rolledBack.Release.ID = "r\r";
  rolledBack.InvalidationID = "i\x7f";
  std::ostringstream rollback;
  printRollbackTo(rollback, rolledBack);
  EXPECT_EQ(rollback.str(),
            "Activated release "
            R"(r\r; invalidation i\x7f)"
            " started.\n");
}

}  // namespace
}  // namespace vorlis::cli
