#pragma once
// How the object writer (`ContentObjects::write`, object_writes.cpp) may spare requests
// and bytes when it writes site files under a prefix:
//
// - One listing of a release prefix made just before says which objects exist there. A file whose
//   key the listing does not show needs no HeadObject: it is written at once. A file whose key it
//   shows is inspected as usual (its stored content and HTTP metadata decide whether it is skipped).
// - A release whose entries are known (the active release) holds objects that may be copied inside
//   S3 instead of uploading the same bytes again. Release creation copies every file equal to the
//   base release's entry, and a failed copy fails it. A deploy copies only where it would otherwise
//   upload, and falls back to the upload when the copy fails or S3 reports other content for it, so
//   that what it stores is what the upload would have stored.
//
// The writer first reads the stored state of every file it has to inspect (on the worker pool),
// then copies, then uploads, each phase on the pool. Only files before the first whose state could
// not be read are written, and with blind copies only files before the first failed copy are
// uploaded, so that the outcome is that of handling the files one after the other; the error
// returned is the one of the first failing file in key order, whatever the timing. At the bucket
// root (the root layout), where an object is served as soon as it is written, the uploads go one at
// a time in key order instead and stop at the first failure, so that no file after it goes live.
//
// The writes of a phase go in groups of kUploadBatchFiles, each preceded by an assertion of the
// lease. On the pool the assertion for a group is made once half of the group before has been
// written, while the other workers go on with it, so the pool does not stand still for the fence.

#include <string>

#include "site/releases/content_writer.hpp"

namespace vorlis::site {

enum class CopyUse {
  // A file equal to the base release's entry is copied without looking at the target; a failed copy
  // fails the write with "copy unchanged release object <key>: <cause>".
  kUnchangedFromBase,
  // A file that has to be written is copied when the source release holds the same file; a copy
  // that fails, or whose checksum S3 reports as other than the file's, is replaced by an upload.
  kInsteadOfUpload,
};

struct ObjectWriteSources {
  // The keys that exist under the target prefix; null when unknown (every file that could be
  // skipped is then inspected with a HeadObject).
  const PrefixKeys* existing = nullptr;
  // The release whose objects may be copied, by site key, as a map or as an index of its manifest;
  // both null: every write is an upload.
  const ReleaseFileMap* copyFiles = nullptr;
  const ReleaseEntries* copyEntries = nullptr;
  std::string copyPrefix{};
  CopyUse copyUse = CopyUse::kUnchangedFromBase;
};

}  // namespace vorlis::site
