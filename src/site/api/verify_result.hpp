#pragma once
// HTTPS verification: what the public checks of the live site record.

#include <string>
#include <vector>

namespace vorlis::site {

// One (host name, file) check of the live site.
struct VerifyCheck {
  std::string URL;  // "https://" + host name + verification path
  std::string Key;
  int Status = 0;        // of the content fetch; 0 when none was made or it failed early
  std::string Expected;  // SHA-256, lower-case hex
  std::string Actual;    // of the body received; empty when no digest was computed
  std::string Error;     // the first failure of this check
  bool RedirectExpected = false;
  int RedirectStatus = 0;
  std::string RedirectLocation;
  std::string RedirectWant;

  // Empty error, status 200, equal digests and, when a redirect was expected, a 301 to exactly the
  // wanted location.
  bool passed() const {
    return Error.empty() && Status == 200 && Actual == Expected &&
           (!RedirectExpected || (RedirectStatus == 301 && RedirectLocation == RedirectWant));
  }
};

struct VerifyResult {
  std::vector<VerifyCheck> Checks;
  // At least one check, and every check passed.
  bool Successful() const {
    if (Checks.empty()) return false;
    for (const VerifyCheck& check : Checks) {
      if (!check.passed()) return false;
    }
    return true;
  }
};

}  // namespace vorlis::site
