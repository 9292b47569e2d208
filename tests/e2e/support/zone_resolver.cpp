/*
 * Answers DNS questions over UDP from a single thread, which polls the socket, parses the first
 * question, looks its name up in the tables and sends a reply built on the query's own bytes. The
 * setters and the lookup share one mutex, so a test can change records while the server runs.
 * Destruction raises the stop flag, joins the thread and only then closes the socket.
 */
#include "support/zone_resolver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "support/network_namespace.hpp"

namespace vorlis::e2e {

namespace {

constexpr int kTypeCNAME = 5;
constexpr int kTypeCAA = 257;

struct Question {
  std::string name;  // lower case, dotted, no trailing dot
  int type = 0;
  std::size_t end = 0;  // offset just after the question
};

// Starts after the 12-byte header. For example.com the labels take 8 and 4 bytes, so the closing
// zero is at 24 and the question ends at 29.
std::optional<Question> readQuestion(const unsigned char* packet, std::size_t length) {
  Question q;
  std::size_t at = 12;
  while (at < length && packet[at] != 0) {
    const std::size_t label = packet[at];
    // A compression pointer has its top two bits set and so reads as more than 63; it is refused
    // like a label that runs past the packet.
    if (label > 63 || at + 1 + label > length) return std::nullopt;
    if (!q.name.empty()) q.name.push_back('.');
    for (std::size_t i = 0; i < label; ++i)
      q.name.push_back(static_cast<char>(std::tolower(packet[at + 1 + i])));
    at += 1 + label;
  }
  // The closing zero, two bytes of type and two of class must still fit.
  if (at + 5 > length) return std::nullopt;
  q.type = (packet[at + 1] << 8) | packet[at + 2];
  q.end = at + 5;
  return q;
}

void put16(std::string& out, int value) {
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

std::string encodeName(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<char>(dot - start));
    out.append(name, start, dot - start);
    start = dot + 1;
  }
  out.push_back('\0');
  return out;
}

// One answer record for the question's name (a pointer to it at offset 12).
void appendAnswer(std::string& out, int type, const std::string& data) {
  put16(out, 0xc00c);
  put16(out, type);
  put16(out, 1);                // IN
  out.append("\0\0\0\x3c", 4);  // TTL 60
  put16(out, static_cast<int>(data.size()));
  out += data;
}

}  // namespace

Result<std::unique_ptr<ZoneResolver>> ZoneResolver::start() {
  VORLIS_ASSIGN(const int fd, bindLoopbackDNSSocket());
  return std::unique_ptr<ZoneResolver>(new ZoneResolver(fd));
}

// thread_ is the last member declared, so the mutex, tables and stop flag exist before serve()
// touches them.
ZoneResolver::ZoneResolver(int fd) : fd_(fd), thread_([this] { serve(); }) {}

ZoneResolver::~ZoneResolver() {
  // The thread notices the flag after at most one 100 ms poll; closing the socket earlier would
  // leave it using a dead descriptor.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void ZoneResolver::setCNAME(const std::string& name, const std::string& target) {
  std::lock_guard lock(mutex_);
  cnames_[name] = target;
}

// Replaces the whole list for the name. The key must be lower case, as readQuestion produces it.
void ZoneResolver::setCAA(const std::string& name, std::vector<CAAAnswer> records) {
  std::lock_guard lock(mutex_);
  caa_[name] = std::move(records);
}

void ZoneResolver::serve() {
  std::array<unsigned char, 512> packet{};
  while (!stop_) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t length =
        ::recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // Also drops a failed receive, whose length is -1.
    if (length < 12) continue;
    const std::optional<Question> question = readQuestion(packet.data(), static_cast<std::size_t>(length));
    if (!question) continue;

    std::vector<std::string> answers;
    {
      std::lock_guard lock(mutex_);
      if (question->type == kTypeCNAME) {
        if (auto found = cnames_.find(question->name); found != cnames_.end()) {
          answers.push_back(encodeName(found->second));
        }
      } else if (question->type == kTypeCAA) {
        if (auto found = caa_.find(question->name); found != caa_.end()) {
          for (const CAAAnswer& record : found->second) {
            // CAA data is the flags byte, the tag's length, the tag and then the value, which runs
            // to the end of the record.
            std::string data;
            data.push_back(static_cast<char>(record.flags));
            data.push_back(static_cast<char>(record.tag.size()));
            data += record.tag + record.value;
            answers.push_back(std::move(data));
          }
        }
      }
    }
    // Copying the header and question keeps the query's ID; whatever followed the question is cut
    // off, so the counts are rewritten below.
    std::string reply(reinterpret_cast<const char*>(packet.data()), question->end);
    reply[2] = static_cast<char>(0x80 | (packet[2] & 0x01));      // an answer; recursion desired as asked
    reply[3] = static_cast<char>(answers.empty() ? 0x83 : 0x80);  // recursion available; NXDOMAIN or none
    reply[4] = 0;
    reply[5] = 1;
    reply[6] = 0;
    reply[7] = static_cast<char>(answers.size());
    std::memset(reply.data() + 8, 0, 4);
    for (const std::string& data : answers)
      appendAnswer(reply, question->type, data);
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}

}  // namespace vorlis::e2e
