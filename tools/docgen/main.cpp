// vorlis-docgen: writes the manual page or a shell completion script, rendered from the program's
// help catalog, to a file. The build runs it; the product's own command line stays as it is.
//
//   vorlis-docgen man VERSION OUTPUT
//   vorlis-docgen bash OUTPUT
//   vorlis-docgen zsh OUTPUT

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "help/completion.hpp"
#include "help/man_page.hpp"

namespace {

int usage() {
  std::cerr << "Usage: vorlis-docgen man VERSION OUTPUT | bash OUTPUT | zsh OUTPUT\n";
  return 2;
}

int writeFile(const std::string& path, const std::string& text) {
  // A temporary name and a rename, so that an interrupted build never leaves half a file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "vorlis-docgen: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << "vorlis-docgen: cannot rename " << temporary << " to " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view kind = argv[1];
  if (kind == "man" && argc == 4) return writeFile(argv[3], vorlis::help::manPage(argv[2]));
  if (kind == "bash" && argc == 3) return writeFile(argv[2], vorlis::help::bashCompletion());
  if (kind == "zsh" && argc == 3) return writeFile(argv[2], vorlis::help::zshCompletion());
  return usage();
}
