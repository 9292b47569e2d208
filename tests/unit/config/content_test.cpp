// Content validation: the source directory, the index and error documents, and the files that a
// rewriting routing mode would make unreachable.

#include <gtest/gtest.h>

#include "support/config_fixture.hpp"

namespace vorlis::config::testing {
namespace {

// Supplies the required settings and points the source at a relative "site", but creates nothing
// on disk. Each test therefore builds its own tree, and a test that skips this step sees a missing
// source directory.
class Content : public ConfigTest {
 protected:
  Content() {
    setRequired();
    env["VORLIS_SOURCE_DIR"] = "site";
  }
};

// The same environment passes loadInfrastructure and fails load, because only load looks at the
// source directory. The message carries the absolute path although the variable held the relative
// "site".
TEST_F(Content, AMissingSourceDirectoryFailsOnlyWhenContentIsChecked) {
  EXPECT_EQ(outcome(loadInfrastructure()), "ok");
  EXPECT_EQ(outcome(load()), "VORLIS_SOURCE_DIR: stat " + path("site") + ": no such file or directory");
}

TEST_F(Content, TheSourceMustBeADirectory) {
  write("site", "not a directory");
  EXPECT_EQ(outcome(load()), "VORLIS_SOURCE_DIR must be a directory");
}

TEST_F(Content, TheIndexDocumentMustBeAnUploadableTopLevelFile) {
  // The directory exists but is empty, so the default index.html is what fails here, not the
  // source directory.
  makeDir("site");
  std::string got = outcome(load());
  EXPECT_TRUE(got.starts_with("VORLIS_INDEX_DOCUMENT \"index.html\" is not an uploadable file: ")) << got;

  write("elsewhere/index.html");
  // The link's target exists, so the refusal is about the link itself and not about a dangling
  // target.
  symlink(path("elsewhere/index.html"), "site/index.html");
  got = outcome(load());
  EXPECT_TRUE(got.starts_with("VORLIS_INDEX_DOCUMENT \"index.html\" is not an uploadable file: ")) << got;
  EXPECT_NE(got.find("symlink"), std::string::npos) << got;

  // The file is really there, so this refusal cannot be mistaken for a missing file.
  write("site/.env", "SECRET=1");
  env["VORLIS_INDEX_DOCUMENT"] = ".env";
  got = outcome(load());
  EXPECT_TRUE(got.starts_with("VORLIS_INDEX_DOCUMENT \".env\" is not an uploadable file: ")) << got;

  // The symlink and .env are still in the tree, yet loading succeeds: here they matter only when a
  // setting names them.
  write("site/home.html");
  env["VORLIS_INDEX_DOCUMENT"] = "home.html";
  EXPECT_EQ(outcome(load()), "ok");
}

TEST_F(Content, A404PageIsPickedUpWhenPresentAndDroppedWhenExcluded) {
  write("site/index.html");
  // No error document is configured and no 404.html exists, which leaves the field empty and is
  // not an error.
  auto cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ErrorDocument, "");

  write("site/404.html");
  cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ErrorDocument, "404.html");

  // A 404.html that was merely detected is dropped quietly when a pattern excludes it.
  env["VORLIS_EXCLUDE"] = "404.*";
  cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ErrorDocument, "");

  // Naming the same excluded file turns the quiet drop into an error, since an explicit setting
  // must not be ignored.
  env["VORLIS_ERROR_DOCUMENT"] = "404.html";
  EXPECT_EQ(
      outcome(load()),
      "VORLIS_ERROR_DOCUMENT \"404.html\" is not an uploadable file: upload file \"404.html\" is excluded by "
      "configuration");
}

TEST_F(Content, AConfiguredErrorDocumentMustExist) {
  write("site/index.html");
  env["VORLIS_ERROR_DOCUMENT"] = "oops.html";
  const std::string got = outcome(load());
  EXPECT_TRUE(got.starts_with("VORLIS_ERROR_DOCUMENT \"oops.html\" is not an uploadable file: ")) << got;
}

// Only docs/LICENSE may be reported. The file under .well-known has an extension, and z.html shows
// that an ordinary page beside LICENSE is accepted.
TEST_F(Content, RewritingRoutesRefuseExtensionlessFiles) {
  write("site/index.html");
  write("site/.well-known/security.txt");
  write("site/docs/LICENSE");
  write("site/docs/z.html");
  for (const char* mode : {"spa", "directory"}) {
    env["VORLIS_ROUTING"] = mode;
    EXPECT_EQ(outcome(load()),
              std::string("VORLIS_ROUTING=") + mode +
                  " makes extensionless file \"docs/LICENSE\" unreachable because viewer requests "
                  "are rewritten; rename or exclude the file, or use routing=files");
  }
  env["VORLIS_ROUTING"] = "files";
  EXPECT_EQ(outcome(load()), "ok");

  // Back in a rewriting mode, excluding the one offending file is enough, so excluded files do not
  // count as unreachable.
  env["VORLIS_ROUTING"] = "spa";
  env["VORLIS_EXCLUDE"] = "docs/LICENSE";
  EXPECT_EQ(outcome(load()), "ok");
}

TEST_F(Content, LoadFileReadsTheFileAloneAndChecksContent) {
  env.clear();  // LoadFile never looks at the environment
  write("proj/site.yaml", "domain: example.com\nregion: eu-west-1\nsource: public\n");
  // The relative file name is resolved against root(), but the source inside it against the file's
  // own directory, hence proj/public and not public.
  auto cfg = LoadFile("proj/site.yaml", root());
  std::string got = outcome(cfg);
  EXPECT_TRUE(got.starts_with("VORLIS_SOURCE_DIR: stat " + path("proj/public"))) << got;

  write("proj/public/index.html");
  // An absolute file name needs no base directory, so the second argument is left out.
  cfg = LoadFile(path("proj/site.yaml"));
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->SourceDir, path("proj/public"));
  EXPECT_EQ(cfg->ConfigFile, path("proj/site.yaml"));

  // The message speaks of VORLIS_CONFIG even though the path came in as an argument.
  EXPECT_EQ(outcome(LoadFile("missing.yaml", root())),
            "open VORLIS_CONFIG: open " + path("missing.yaml") + ": no such file or directory");
  // proj/public is complete by now, so the missing region and domain are the only reason to fail.
  write("proj/bare.yaml", "source: public\n");
  EXPECT_EQ(
      outcome(LoadFile("proj/bare.yaml", root())),
      "missing required environment variables: AWS_REGION (or region in .vorlis.yaml), VORLIS_DOMAIN (or "
      "domain in .vorlis.yaml)");
}

// The loaded record already has ErrorDocument set to the detected 404.html. Validating it again
// must accept that value and change no compared field, so running the validation twice is
// harmless.
TEST_F(Content, ValidateContentLeavesAConsistentRecordUnchanged) {
  write("site/index.html");
  write("site/404.html");
  const auto cfg = load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  const auto again = ValidateContent(*cfg);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *cfg);
}

}  // namespace
}  // namespace vorlis::config::testing
