// Where a test finds the build it belongs to and the repository's test files. Nothing of the
// checkout's location is compiled in, so that builds of one commit in different folders share their
// compiled objects: every test executable lives in <build>/tests/, and the build links
// <build>/tests/source to the repository's tests/ folder.
#pragma once

#include <filesystem>

namespace vorlis::build_tree {

// <build>/tests/: the folder of the running test executable.
inline std::filesystem::path testsBinaryDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The build the test belongs to; the product's and the tools' executables are below it.
inline std::filesystem::path buildDir() {
  return testsBinaryDir().parent_path();
}

// The repository's tests/ folder: test data under data/, the conformance cases.
inline std::filesystem::path testsSourceDir() {
  return testsBinaryDir() / "source";
}

}  // namespace vorlis::build_tree
