#pragma once
// A DNS server on 127.0.0.1:53 (UDP) for tests in their own network namespace that need DNS answers
// a hosts file cannot give: CNAME and CAA records from a table the test changes at will. Every other
// question is answered "no such name"; addresses still come from the hosts file.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace vorlis::e2e {

struct CAAAnswer {
  int flags = 0;
  std::string tag;
  std::string value;
};

class ZoneResolver {
 public:
  static Result<std::unique_ptr<ZoneResolver>> start();
  ~ZoneResolver();

  // Answers CNAME questions for `name` (lower case, no trailing dot) with `target`.
  void setCNAME(const std::string& name, const std::string& target);
  // Answers CAA questions for `name` with `records`.
  void setCAA(const std::string& name, std::vector<CAAAnswer> records);

 private:
  explicit ZoneResolver(int fd);
  void serve();

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> cnames_;
  std::map<std::string, std::vector<CAAAnswer>> caa_;
  std::thread thread_;
};

}  // namespace vorlis::e2e
