/*
 * Builds a certificate authority in memory with OpenSSL and signs server certificates with it.
 * `create` makes the self-signed root, whose key and certificate stay in `Impl`; `issue` reads
 * them for each leaf, which gets a fresh key of its own. Both take the same path: `newCertificate`
 * fills the common fields, then the issuer name and extensions are set, and signing comes last
 * because the signature covers all of them.
 */
#include "awsemu/core/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace awsemu {

namespace {

// These deleters let `unique_ptr` free the OpenSSL objects on every return path, including the
// early failures.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Null when generation fails; both callers test for it.
KeyPtr newKey() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

// The issuer is needed in the context because the authority key identifier is taken from the
// issuer's certificate. For the root, `cert` and `issuer` are the same object.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // `X509_add_ext` stores a copy, so `ext` is freed whether or not adding worked; -1 appends it at
  // the end.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The result has no issuer, extensions or signature yet; the caller must add them in that order.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, long days) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the sign bit, 0xFF becoming 0x7F, so the serial is a positive ASN.1 integer that needs
  // no padding byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets clients whose clock runs a little behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // This points into the certificate, so the entries added below change it directly and the name
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("awsemu"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied into a string before `bio` is
  // freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Without a cipher or passphrase the key is written unencrypted, so a server can load it
  // directly.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

TestCa::TestCa(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because `unique_ptr` can destroy `Impl` only where its definition is known. A
// moved-from `TestCa` holds null and can't be used for `issue` or `certificatePem`.
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;
TestCa::~TestCa() = default;

vorlis::Result<TestCa> TestCa::create() {
  auto impl = std::make_unique<Impl>();
  impl->key = newKey();
  if (!impl->key) return vorlis::fail("generate the test CA key");
  impl->cert = newCertificate(impl->key.get(), "awsemu test CA", 3650);
  if (!impl->cert) return vorlis::fail("create the test CA certificate");
  // Issuer and subject are equal, which makes this a self-signed root.
  X509_set_issuer_name(impl->cert.get(), X509_get_subject_name(impl->cert.get()));
  X509* c = impl->cert.get();
  // The subject key identifier must be added before the authority one, which reads it from the
  // issuer, here the same certificate.
  if (!addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") ||
      !addExtension(c, c, NID_subject_key_identifier, "hash") ||
      !addExtension(c, c, NID_authority_key_identifier, "keyid:always")) {
    return vorlis::fail("add the test CA extensions");
  }
  if (X509_sign(c, impl->key.get(), EVP_sha256()) == 0) return vorlis::fail("sign the test CA certificate");
  impl->pem = certPem(c);
  return TestCa(std::move(impl));
}

const std::string& TestCa::certificatePem() const {
  return impl_->pem;
}

vorlis::Result<LeafCertificate> TestCa::issue(const std::vector<std::string>& dnsNames,
                                              const std::vector<std::string>& ipAddresses) const {
  KeyPtr key = newKey();
  if (!key) return vorlis::fail("generate a certificate key");
  // The first DNS name is preferred, then the first IP address, then "localhost".
  std::string cn =
      dnsNames.empty() ? (ipAddresses.empty() ? "localhost" : ipAddresses.front()) : dnsNames.front();
  CertPtr cert = newCertificate(key.get(), cn, 365);
  if (!cert) return vorlis::fail("create a certificate for {}", cn);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
  std::string san;
  for (const auto& n : dnsNames)
    san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ipAddresses)
    san += (san.empty() ? "IP:" : ",IP:") + ip;
  X509* c = cert.get();
  X509* issuer = impl_->cert.get();
  if (!addExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(c, issuer, NID_ext_key_usage, "serverAuth") ||
      !addExtension(c, issuer, NID_subject_key_identifier, "hash") ||
      !addExtension(c, issuer, NID_authority_key_identifier, "keyid:always") ||
      (!san.empty() && !addExtension(c, issuer, NID_subject_alt_name, san))) {
    return vorlis::fail("add the extensions of the certificate for {}", cn);
  }
  // Signed with the CA's key, while the certificate carries the leaf's public key; that links the
  // leaf to the root.
  if (X509_sign(c, impl_->key.get(), EVP_sha256()) == 0)
    return vorlis::fail("sign the certificate for {}", cn);
  return LeafCertificate{certPem(c), keyPem(key.get())};
}

}  // namespace awsemu
