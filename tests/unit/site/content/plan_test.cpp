// The pure parts of the content commands: the atomic sync plan (what changes, what the new release
// holds), the prune candidates under the retention count, the one-hour safety window, and the
// compact form the window is printed in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "site/content/release_retention.hpp"
#include "site/content/sync_plan.hpp"
#include "site/releases/content_writer.hpp"

namespace vorlis::site {
namespace {

using sitefiles::File;

// The hash and size come from the body, so two calls with the same key but different bodies give
// files that differ in SHA256, which is how the tests below stage a changed file. The key is
// copied twice, once into the path under "/site/".
File local(std::string key, std::string_view body, std::string contentType = "text/html; charset=utf-8") {
  return {"/site/" + key,          key,
          std::move(contentType),  "no-cache",
          crypto::sha256Hex(body), static_cast<std::int64_t>(body.size())};
}

// The manifest of a release holding these files, as they were collected.
releaseManifest manifestOf(const std::vector<File>& files) {
  // The ID is derived from the files and used again in the prefix, so the two agree. The creation
  // time is fixed at one second after the epoch, which keeps the result independent of the real
  // clock.
  return newReleaseManifest(releaseID(files), "_vorlis/releases/" + releaseID(files), files,
                            Time::fromUnix(1));
}

// The file as the manifest lists it: no local path.
File remote(File f) {
  // The plan tests expect entries kept from the active release in this form, while files to be
  // uploaded keep their local path.
  f.Path.clear();
  return f;
}

// The content of a new release, kept by reference, says what a map of the base release's files with
// the same changes applied would say, repeated keys, erasures and byte order of keys included.
TEST(ReleaseContent, AgreesWithAMapOfTheFiles) {
  const File a = local("a.html", "a");
  const File b = local("b.html", "b");
  const File z = local("z.html", "z");
  const File accented = local("\xc3\xa9.html", "e");  // sorts after "z" in byte order
  releaseManifest base = manifestOf({a, b, z});
  base.Files.push_back(base.Files[1]);  // "b.html" twice, the second entry other content
  base.Files.back().SHA256 = crypto::sha256Hex("b2");

  // Both share the key of `b` and differ in the body, so `holds` has to compare the content and
  // not just look up the key.
  const File newB = local("b.html", "b, new");
  const File newerB = local("b.html", "b, newer");
  const File none = local("none", "");
  enum Op { kPut, kErase };
  struct Step {
    Op op;
    const File* file;
  };
  // The order of steps matters here: erase then put leaves the new file, put then erase leaves
  // nothing under the key. The last run takes "a.html" out and puts the same file back, so its
  // result is the base plus the accented file.
  const std::vector<std::vector<Step>> runs = {
      {},
      {{kPut, &newB}},
      {{kPut, &newB}, {kPut, &newerB}},
      {{kErase, &b}},
      {{kErase, &b}, {kPut, &newB}},
      {{kPut, &newB}, {kErase, &b}},
      {{kPut, &accented}, {kErase, &a}, {kPut, &a}},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    // A fresh content and a fresh map for each run keep the changes of one run out of the next.
    // `base` itself is not changed after this point, and it outlives the content that refers to
    // it.
    ReleaseContent content(base);
    ReleaseFileMap map = releaseFilesByKey(base);
    for (const Step& step : runs[r]) {
      if (step.op == kPut) {
        content.put(*step.file);
        map.insert_or_assign(step.file->Key, *step.file);
      } else {
        content.erase(step.file->Key);
        map.erase(step.file->Key);
      }
    }
    // The map is the model: the steps above were applied to both, so both must list the same files
    // in the same order.
    EXPECT_EQ(content.sorted(), sortedReleaseFiles(map));
    // The probes include files the run never put and "none", which is in neither base nor changes,
    // so both answers of `holds` are exercised.
    for (const File* f : {&a, &b, &z, &accented, &newB, &newerB, &none}) {
      auto found = map.find(f->Key);
      EXPECT_EQ(content.holds(*f), found != map.end() && sameReleaseFile(found->second, *f)) << f->Key;
      const releaseFile* entry = content.baseEntry(f->Key);
      // `baseEntry` answers from the base alone: "b.html" is still found after a run erased it,
      // and the accented file is not found after a run put it. The assertion stops the test before
      // a null entry is read below.
      ASSERT_EQ(entry != nullptr, f->Key != accented.Key && f->Key != "none") << f->Key;
      // Of the two base entries for this key the later one counts, whatever the run did.
      if (f->Key == "b.html") {
        EXPECT_EQ(entry->SHA256, crypto::sha256Hex("b2"));
      }
    }
  }
}

TEST(PlanAtomicSync, ChangesAndTheDesiredRelease) {
  const File index = local("index.html", "<h1>home</h1>");
  const File style = local("style.css", "body{}", "text/css; charset=utf-8");
  const File old = local("old.html", "<h1>old, and longer</h1>");
  // "style.css" comes before "old.html" here, so the expected lists, which are sorted by key,
  // cannot come from merely copying the manifest's order.
  const releaseManifest active = manifestOf({index, style, old});

  const File newStyle = local("style.css", "body{color:red}", "text/css; charset=utf-8");
  // Same body and thus same hash and size as `index`; only the content type differs.
  const File retyped = local("index.html", "<h1>home</h1>", "text/plain; charset=utf-8");
  const File added = local("about.html", "<h1>about</h1>");

  // `unchanged` counts local files that match the release. Remote-only files that stay are in
  // `desired` but not in this count: in the second case two entries are kept and the count is 0.
  struct Case {
    std::string name;
    std::vector<File> files;
    bool deleteRemote;
    std::vector<SyncChange> changes;
    std::vector<File> desired;
    std::int64_t unchanged;
    std::int64_t deleted;
  };
  // An update carries the size of the new file, a deletion that of the remote one. With deletion
  // and local files about.html and index.html, index.html matches (unchanged 1), about.html is
  // uploaded, and old.html and style.css go (deleted 2), listed by key after the upload.
  const std::vector<Case> cases = {
      {"nothing changed", {index, old, style}, false, {}, {remote(index), remote(old), remote(style)}, 3, 0},
      {"a new and a changed file; the remote-only file stays",
       {added, newStyle},
       false,
       {{"upload", "about.html", added.Size}, {"update", "style.css", newStyle.Size}},
       {added, remote(index), remote(old), newStyle},
       0,
       0},
      {"with delete the remote-only files go, with their remote sizes",
       {added, index},
       true,
       {{"upload", "about.html", added.Size},
        {"delete", "old.html", old.Size},
        {"delete", "style.css", style.Size}},
       {added, remote(index)},
       1,
       2},
      {"only deletions: the kept entries are the release's own",
       {index, style},
       true,
       {{"delete", "old.html", old.Size}},
       {remote(index), remote(style)},
       2,
       1},
      {"HTTP metadata alone is a change",
       {retyped},
       false,
       {{"update", "index.html", retyped.Size}},
       {retyped, remote(old), remote(style)},
       0,
       0},
      {"changes follow the order of the local list",
       {newStyle, added},
       false,
       {{"update", "style.css", newStyle.Size}, {"upload", "about.html", added.Size}},
       {added, remote(index), remote(old), newStyle},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AtomicSyncPlan plan = planAtomicSync(c.files, c.deleteRemote, active);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_EQ(plan.desired, c.desired);
    EXPECT_EQ(plan.unchanged, c.unchanged);
    EXPECT_EQ(plan.deleted, c.deleted);
  }

  // Against an empty release everything is an upload, and nothing is deleted.
  const AtomicSyncPlan fresh = planAtomicSync(std::vector<File>{index}, true, manifestOf({}));
  // The delete flag is set, yet no deletion may appear, since the release has no files to lose.
  EXPECT_EQ(fresh.changes, (std::vector<SyncChange>{{"upload", "index.html", index.Size}}));
  EXPECT_EQ(fresh.desired, std::vector<File>{index});
}

Release release(std::string id, bool active = false, bool incomplete = false) {
  Release r;
  r.ID = std::move(id);
  r.Active = active;
  r.Incomplete = incomplete;
  return r;
}

std::vector<std::string> ids(const std::vector<Release>& releases) {
  std::vector<std::string> out;
  for (const Release& r : releases)
    out.push_back(r.ID);
  return out;
}

// The retention count covers complete releases other than the active one; the active one is kept
// on top of it, and incomplete ones are candidates at any count.
TEST(ReleasesToDelete, KeepsTheNewestCompleteOnesAndNeverTheActive) {
  // Newest first, as the listing orders them.
  const std::vector<Release> listed = {
      release("new"), release("active", true), release("broken", false, true), release("middle"),
      release("old"), release("oldest"),       release("stale", false, true)};
  // With 2 kept, "new" and "middle" use up the count, because "active" does not take a place and
  // "broken" is incomplete; "old" and "oldest" then go with the incomplete ones. With 4, all
  // complete ones fit. A negative count acts like 0.
  const struct {
    std::int64_t keep;
    std::vector<std::string> candidates;
  } cases[] = {
      {2, {"broken", "old", "oldest", "stale"}},
      {4, {"broken", "stale"}},
      {0, {"new", "broken", "middle", "old", "oldest", "stale"}},
      {-1, {"new", "broken", "middle", "old", "oldest", "stale"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(releasesToDelete(listed, c.keep)), c.candidates) << "keep " << c.keep;
  }
  // Even a count of 0 yields no candidate when the active release is the only one.
  EXPECT_TRUE(releasesToDelete(std::vector<Release>{release("active", true)}, 0).empty());
}

TEST(ReleasesInsideSafetyWindow, UnsetOrYoungerThanAnHour) {
  const Time now = Time::fromUnix(1'800'000'000);
  auto created = [](std::string id, Time at) {
    Release r = release(std::move(id));
    r.CreatedAt = at;
    return r;
  };
  // The bound is exact: an age of one hour is outside the window, one nanosecond less is inside. A
  // release without a creation time counts as inside, as does one dated five minutes ahead.
  const std::vector<Release> candidates = {
      created("hour", now.add(-std::chrono::hours(1))),
      created("almost", now.add(-std::chrono::hours(1) + std::chrono::nanoseconds(1))),
      created("unset", Time()),
      created("day", now.add(-std::chrono::hours(24))),
      created("future", now.add(std::chrono::minutes(5))),
  };
  // The names come back in the order of the candidates, not sorted.
  EXPECT_EQ(releasesInsideSafetyWindow(candidates, now),
            (std::vector<std::string>{"almost", "unset", "future"}));
}

TEST(CompactDuration, HoursMinutesSeconds) {
  // Units above the largest nonzero one are left out, those below it are printed even when zero:
  // 3725 is 3600 + 120 + 5, so "1h2m5s". Hours do not roll over into days: 90000 / 3600 gives
  // "25h0m0s".
  const struct {
    std::int64_t seconds;
    std::string text;
  } cases[] = {{3600, "1h0m0s"}, {3725, "1h2m5s"}, {125, "2m5s"}, {45, "45s"}, {0, "0s"}, {90000, "25h0m0s"}};
  for (const auto& c : cases)
    EXPECT_EQ(compactDuration(std::chrono::seconds(c.seconds)), c.text);
  // Ties the constant itself to one hour, in the form a user sees.
  EXPECT_EQ(compactDuration(kReleaseSafetyWindow), "1h0m0s");
}

}  // namespace
}  // namespace vorlis::site
