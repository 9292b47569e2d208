#pragma once
// The checksums S3 computes and verifies: MD5 (ETag, Content-MD5) and the flexible checksums
// (CRC32, CRC32C, CRC64NVME, SHA1, SHA256), each as S3 writes them: base64 of the big-endian digest.

#include <optional>
#include <string>
#include <string_view>

namespace awsemu::s3 {

std::string md5Hex(std::string_view bytes);
std::string md5Base64(std::string_view bytes);

// The algorithm names S3 uses in headers ("x-amz-checksum-<lower name>") and XML ("ChecksumSHA256").
inline constexpr std::string_view kChecksumAlgorithms[] = {"CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256"};

// The base64 checksum of `bytes` with `algorithm`, or nullopt for an unknown algorithm.
std::optional<std::string> checksumBase64(std::string_view algorithm, std::string_view bytes);

}  // namespace awsemu::s3
