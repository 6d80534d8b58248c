#include "gateway/certificates.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace trelvo::gateway {
namespace {

struct TX509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using TCert = std::unique_ptr<X509, TX509Free>;

TCert ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  TCert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

/// X509_V_OK when `leaf` chains to `root` for `purpose`, else OpenSSL's reason.
int VerifyFor(const TPemPair& root, const TPemPair& leaf, int purpose) {
  TCert root_cert = ReadCert(root.CertificatePem);
  TCert leaf_cert = ReadCert(leaf.CertificatePem);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root_cert.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf_cert.get(), nullptr);
  X509_STORE_CTX_set_purpose(ctx, purpose);
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return result;
}

/// X509_V_OK when `leaf` chains to `root` and is valid for TLS servers, else OpenSSL's reason.
int Verify(const TPemPair& root, const TPemPair& leaf) {
  return VerifyFor(root, leaf, X509_PURPOSE_SSL_SERVER);
}

TCertificateOptions LoopbackOptions() {
  TCertificateOptions options;
  options.DnsNames = {"localhost"};
  options.IpAddresses = {"127.0.0.1", "::1"};
  return options;
}

TEST(CertificatesTest, AuthorityIsSelfSignedCa) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  TCert cert = ReadCert(ca.CertificatePem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_ca(cert.get()), 1);
  EXPECT_TRUE(X509_get_key_usage(cert.get()) & KU_KEY_CERT_SIGN);
  EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK);
  EXPECT_NE(ca.PrivateKeyPem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Test CA");
}

/// An authority as the gateway made them before it was constrained: CA:TRUE with no path length
/// and no name constraints, or with the extensions given.
TPemPair UnconstrainedAuthority(const std::vector<std::pair<int, const char*>>& extensions = {
                                    {NID_basic_constraints, "critical,CA:TRUE"},
                                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                    {NID_subject_key_identifier, "hash"}}) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("old"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(cert, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  TPemPair pair;
  char* data = nullptr;
  long size = BIO_get_mem_data(cert_bio, &data);
  pair.CertificatePem.assign(data, static_cast<size_t>(size));
  size = BIO_get_mem_data(key_bio, &data);
  pair.PrivateKeyPem.assign(data, static_cast<size_t>(size));
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

const TAuthorityScope kLoopbackScope = {{"localhost"}, {"127.0.0.0/8", "::1/128"}};

TEST(CertificatesTest, AuthoritySignsEndCertificatesOnlyAndOnlyForItsScope) {
  const TPemPair ca = MakeCertificateAuthority("Test CA", kLoopbackScope);
  TCert cert = ReadCert(ca.CertificatePem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_pathlen(cert.get()), 0);
  int critical = 0;
  NAME_CONSTRAINTS* constraints = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_name_constraints, &critical, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_EQ(critical, 1);
  NAME_CONSTRAINTS_free(constraints);

  struct TCase {
    const char* Name;
    std::vector<std::string> Dns;
    std::vector<std::string> Ips;
    int Expected;
  } cases[] = {
      {.Name = "loopback",
       .Dns = {"localhost"},
       .Ips = {"127.0.0.1", "::1"},
       .Expected = X509_V_OK},
      {.Name = "another loopback address",
       .Dns = {"localhost"},
       .Ips = {"127.4.5.6"},
       .Expected = X509_V_OK},
      {.Name = "a name below localhost",
       .Dns = {"app.localhost"},
       .Ips = {},
       .Expected = X509_V_OK},
      {.Name = "another name",
       .Dns = {"localhost", "bank.example"},
       .Ips = {},
       .Expected = X509_V_ERR_PERMITTED_VIOLATION},
      {.Name = "another address",
       .Dns = {"localhost"},
       .Ips = {"10.0.0.1"},
       .Expected = X509_V_ERR_PERMITTED_VIOLATION},
      {.Name = "another IPv6 address",
       .Dns = {"localhost"},
       .Ips = {"::2"},
       .Expected = X509_V_ERR_PERMITTED_VIOLATION},
  };
  for (const TCase& c : cases) {
    TCertificateOptions options;
    options.DnsNames = c.Dns;
    options.IpAddresses = c.Ips;
    EXPECT_EQ(Verify(ca, MakeServerCertificate(ca, options)), c.Expected) << c.Name;
  }

  // A specific address, as for a gateway serving other machines.
  const TPemPair remote =
      MakeCertificateAuthority("Test CA", {{"localhost"}, {"127.0.0.0/8", "192.168.1.5"}});
  TCertificateOptions lan;
  lan.IpAddresses = {"192.168.1.5"};
  EXPECT_EQ(Verify(remote, MakeServerCertificate(remote, lan)), X509_V_OK);
  lan.IpAddresses = {"192.168.1.6"};
  EXPECT_EQ(Verify(remote, MakeServerCertificate(remote, lan)), X509_V_ERR_PERMITTED_VIOLATION);

  for (const char* bad : {"127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/x", "not-an-ip"}) {
    EXPECT_THROW(MakeCertificateAuthority("Test CA", {{}, {bad}}), std::runtime_error) << bad;
  }
}

/// A certificate signed by `ca` for `use` (an extended key usage, e.g. "clientAuth") naming
/// `name` of `type` (GEN_DNS, GEN_EMAIL, GEN_URI).
TPemPair Leaf(const TPemPair& ca, const char* use, int type, const std::string& name) {
  TCert ca_cert = ReadCert(ca.CertificatePem);
  BIO* key_bio =
      BIO_new_mem_buf(ca.PrivateKeyPem.data(), static_cast<int>(ca.PrivateKeyPem.size()));
  EVP_PKEY* ca_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_set_issuer_name(cert, X509_get_subject_name(ca_cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca_cert.get(), cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, use);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
  GENERAL_NAME_set0_value(entry, type, text);
  sk_GENERAL_NAME_push(names, entry);
  X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(names);
  X509_sign(cert, ca_key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(cert_bio, &data);
  TPemPair pair{std::string(data, static_cast<size_t>(size)), ""};
  BIO_free(cert_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return pair;
}

// Whoever holds the authority's key can sign anything; trusting the authority must still trust
// nothing but TLS servers with the gateway's own names.
TEST(CertificatesTest, AuthorityIsTrustedForTlsServersAndTheirNamesOnly) {
  const TPemPair ca = MakeCertificateAuthority("Test CA", kLoopbackScope);
  const struct {
    const char* Name;
    const char* Use;
    int Type;
    const char* SubjectName;
    int Purpose;
    bool Trusted;
  } cases[] = {
      {.Name = "a TLS server",
       .Use = "serverAuth",
       .Type = GEN_DNS,
       .SubjectName = "localhost",
       .Purpose = X509_PURPOSE_SSL_SERVER,
       .Trusted = true},
      {.Name = "a TLS client",
       .Use = "clientAuth",
       .Type = GEN_DNS,
       .SubjectName = "localhost",
       .Purpose = X509_PURPOSE_SSL_CLIENT,
       .Trusted = false},
      {.Name = "e-mail",
       .Use = "emailProtection",
       .Type = GEN_EMAIL,
       .SubjectName = "ceo@bank.example",
       .Purpose = X509_PURPOSE_SMIME_SIGN,
       .Trusted = false},
      {.Name = "an e-mail name on a server",
       .Use = "serverAuth",
       .Type = GEN_EMAIL,
       .SubjectName = "ceo@bank.example",
       .Purpose = X509_PURPOSE_SSL_SERVER,
       .Trusted = false},
      {.Name = "a URI",
       .Use = "serverAuth",
       .Type = GEN_URI,
       .SubjectName = "https://bank.example/",
       .Purpose = X509_PURPOSE_SSL_SERVER,
       .Trusted = false},
      {.Name = "time stamps",
       .Use = "timeStamping",
       .Type = GEN_DNS,
       .SubjectName = "localhost",
       .Purpose = X509_PURPOSE_TIMESTAMP_SIGN,
       .Trusted = false},
  };
  for (const auto& c : cases) {
    const int result = VerifyFor(ca, Leaf(ca, c.Use, c.Type, c.SubjectName), c.Purpose);
    EXPECT_EQ(result == X509_V_OK, c.Trusted)
        << c.Name << ": " << X509_verify_cert_error_string(result);
  }
  TCert cert = ReadCert(ca.CertificatePem);
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER))
      << "code signing and every other use are left out";
}

TEST(CertificatesTest, AuthorityProblemSaysWhyAnAuthorityIsNotKept) {
  TCertificateOptions loopback = LoopbackOptions();
  TCertificateOptions lan = loopback;
  lan.IpAddresses.push_back("192.168.1.5");
  struct TCase {
    const char* Name;
    std::string Pem;
    TCertificateOptions Names;
    const char* Problem;  // empty: none
  } cases[] = {
      {.Name = "constrained",
       .Pem = MakeCertificateAuthority("CA", kLoopbackScope).CertificatePem,
       .Names = loopback,
       .Problem = ""},
      {.Name = "made before constraints",
       .Pem = UnconstrainedAuthority().CertificatePem,
       .Names = loopback,
       .Problem = "no path length 0"},
      {.Name = "no name constraints",
       .Pem = MakeCertificateAuthority("CA").CertificatePem,
       .Names = loopback,
       .Problem = "no name constraints"},
      {.Name = "a new listen address",
       .Pem = MakeCertificateAuthority("CA", kLoopbackScope).CertificatePem,
       .Names = lan,
       .Problem = "do not permit all of localhost, 127.0.0.1, ::1, 192.168.1.5"},
      {.Name = "not a certificate", .Pem = "junk", .Names = loopback, .Problem = "cannot be read"},
      {.Name = "a server certificate",
       .Pem = MakeServerCertificate(MakeCertificateAuthority("CA"), loopback).CertificatePem,
       .Names = loopback,
       .Problem = "not a certificate authority"},
      {.Name = "constrained to DNS and IP names only, for any use",
       .Pem =
           UnconstrainedAuthority({{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   {NID_key_usage, "critical,keyCertSign"},
                                   {NID_name_constraints,
                                    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/"
                                    "255.0.0.0,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
                                    "ffff"}})
               .CertificatePem,
       .Names = loopback,
       .Problem = "other uses than TLS servers"},
      {.Name = "constrained to DNS and IP names only, for servers",
       .Pem =
           UnconstrainedAuthority({{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   {NID_key_usage, "critical,keyCertSign"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_name_constraints,
                                    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/"
                                    "255.0.0.0,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
                                    "ffff"}})
               .CertificatePem,
       .Names = loopback,
       .Problem = "permit e-mail addresses"},
  };
  for (const TCase& c : cases) {
    const std::string problem = AuthorityProblem(c.Pem, c.Names);
    if (std::string(c.Problem).empty()) {
      EXPECT_EQ(problem, "") << c.Name;
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Name << ": " << problem;
    }
  }
}

TEST(CertificatesTest, ServerCertificateChainsAndNamesItsHosts) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  TPemPair server = MakeServerCertificate(ca, LoopbackOptions());
  EXPECT_EQ(Verify(ca, server), X509_V_OK);

  TCert cert = ReadCert(server.CertificatePem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "example.com", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.2", 0), 0);
}

TEST(CertificatesTest, VerificationFailsOutsideValidityOrForAnotherAuthority) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  struct TCase {
    const char* Name;
    long NotBefore;
    long NotAfter;
    int Expected;
  } cases[] = {
      {.Name = "expired",
       .NotBefore = -7200,
       .NotAfter = -60,
       .Expected = X509_V_ERR_CERT_HAS_EXPIRED},
      {.Name = "not yet valid",
       .NotBefore = 3600,
       .NotAfter = 7200,
       .Expected = X509_V_ERR_CERT_NOT_YET_VALID},
  };
  for (const TCase& c : cases) {
    TCertificateOptions options = LoopbackOptions();
    options.NotBeforeOffsetSeconds = c.NotBefore;
    options.NotAfterOffsetSeconds = c.NotAfter;
    EXPECT_EQ(Verify(ca, MakeServerCertificate(ca, options)), c.Expected) << c.Name;
  }

  TPemPair other = MakeCertificateAuthority("Test CA");
  EXPECT_EQ(Verify(other, MakeServerCertificate(ca, LoopbackOptions())),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
      << "a second authority with the same name must not vouch for the first one's certificates";
}

TEST(CertificatesTest, EachCallMakesFreshKeysAndSerials) {
  TPemPair a = MakeCertificateAuthority("Test CA");
  TPemPair b = MakeCertificateAuthority("Test CA");
  EXPECT_NE(a.PrivateKeyPem, b.PrivateKeyPem);
  TCert ca = ReadCert(a.CertificatePem);
  TCert cb = ReadCert(b.CertificatePem);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())),
            0);
}

TEST(CertificatesTest, BadInputThrowsWithAClearMessage) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  TPemPair other = MakeCertificateAuthority("Other CA");
  struct TCase {
    const char* Name;
    TPemPair Authority;
    std::vector<std::string> Ips;
    const char* Message;
  } cases[] = {
      {.Name = "malformed IP",
       .Authority = ca,
       .Ips = {"127.0.0.256"},
       .Message = "is not an IP address"},
      {.Name = "host name as IP",
       .Authority = ca,
       .Ips = {"localhost"},
       .Message = "is not an IP address"},
      {.Name = "garbage certificate",
       .Authority = {"not a pem", ca.PrivateKeyPem},
       .Ips = {},
       .Message = "authority's certificate"},
      {.Name = "garbage key",
       .Authority = {ca.CertificatePem, "not a pem"},
       .Ips = {},
       .Message = "authority's private key"},
      {.Name = "mismatched key",
       .Authority = {ca.CertificatePem, other.PrivateKeyPem},
       .Ips = {},
       .Message = "does not match"},
  };
  for (const TCase& c : cases) {
    TCertificateOptions options;
    options.IpAddresses = c.Ips;
    try {
      MakeServerCertificate(c.Authority, options);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos)
          << c.Name << ": " << e.what();
    }
  }
}

/// A TLS 1.3 handshake in memory between a server holding `server` and a client that trusts
/// only `root` and checks `host`. True when the client accepts the server.
bool Handshake(const TPemPair& root, const TPemPair& server, const char* host) {
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  BIO* cert_bio = BIO_new_mem_buf(server.CertificatePem.data(), -1);
  BIO* key_bio = BIO_new_mem_buf(server.PrivateKeyPem.data(), -1);
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(server_ctx, cert);
  SSL_CTX_use_PrivateKey(server_ctx, key);
  TCert root_cert = ReadCert(root.CertificatePem);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx), root_cert.get());
  SSL_CTX_set_verify(client_ctx, SSL_VERIFY_PEER, nullptr);

  SSL* s = SSL_new(server_ctx);
  SSL* c = SSL_new(client_ctx);
  SSL_set1_host(c, host);
  BIO* server_side = nullptr;
  BIO* client_side = nullptr;
  BIO_new_bio_pair(&server_side, 0, &client_side, 0);
  SSL_set_bio(s, server_side, server_side);
  SSL_set_bio(c, client_side, client_side);
  SSL_set_accept_state(s);
  SSL_set_connect_state(c);

  bool client_done = false;
  bool failed = false;
  for (int round = 0; round < 20 && !client_done && !failed; ++round) {
    int rc = SSL_do_handshake(c);
    if (rc == 1) {
      client_done = true;
    } else if (SSL_get_error(c, rc) != SSL_ERROR_WANT_READ) {
      failed = true;
    }
    SSL_do_handshake(s);
  }
  bool accepted = client_done && SSL_get_verify_result(c) == X509_V_OK;

  SSL_free(c);
  SSL_free(s);
  EVP_PKEY_free(key);
  X509_free(cert);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  SSL_CTX_free(client_ctx);
  SSL_CTX_free(server_ctx);
  return accepted;
}

TEST(CertificatesTest, TlsClientTrustingTheAuthorityAcceptsTheServer) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  TPemPair server = MakeServerCertificate(ca, LoopbackOptions());
  EXPECT_TRUE(Handshake(ca, server, "localhost"));
  EXPECT_FALSE(Handshake(ca, server, "example.com"));
  EXPECT_FALSE(Handshake(MakeCertificateAuthority("Test CA"), server, "localhost"));
}

TEST(CertificatesTest, ServerCertificateProblemNamesWhatIsWrong) {
  TPemPair ca = MakeCertificateAuthority("Test CA");
  TPemPair good = MakeServerCertificate(ca, LoopbackOptions());
  TCertificateOptions short_lived = LoopbackOptions();
  short_lived.NotAfterOffsetSeconds = 3600;
  TPemPair other_key = MakeServerCertificate(ca, LoopbackOptions());
  struct TCase {
    const char* Name;
    TPemPair Authority;
    TPemPair Server;
    const char* Host;
    const char* Problem;  // empty: none
  } cases[] = {
      {.Name = "good for localhost",
       .Authority = ca,
       .Server = good,
       .Host = "localhost",
       .Problem = ""},
      {.Name = "good for 127.0.0.1",
       .Authority = ca,
       .Server = good,
       .Host = "127.0.0.1",
       .Problem = ""},
      {.Name = "good for ::1", .Authority = ca, .Server = good, .Host = "::1", .Problem = ""},
      {.Name = "another host",
       .Authority = ca,
       .Server = good,
       .Host = "192.168.1.5",
       .Problem = "does not name 192.168.1.5"},
      {.Name = "another name",
       .Authority = ca,
       .Server = good,
       .Host = "gateway.example",
       .Problem = "does not name gateway.example"},
      {.Name = "expires soon",
       .Authority = ca,
       .Server = MakeServerCertificate(ca, short_lived),
       .Host = "localhost",
       .Problem = "expires within"},
      {.Name = "another authority",
       .Authority = MakeCertificateAuthority("Test CA"),
       .Server = good,
       .Host = "localhost",
       .Problem = "does not verify"},
      {.Name = "key swapped",
       .Authority = ca,
       .Server = {good.CertificatePem, other_key.PrivateKeyPem},
       .Host = "localhost",
       .Problem = "does not match"},
      {.Name = "garbage",
       .Authority = ca,
       .Server = {"junk", good.PrivateKeyPem},
       .Host = "localhost",
       .Problem = "cannot be read"},
  };
  for (const TCase& c : cases) {
    const std::string problem = ServerCertificateProblem(c.Authority, c.Server, c.Host, 86400);
    if (std::string(c.Problem).empty()) {
      EXPECT_EQ(problem, "") << c.Name;
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Name << ": " << problem;
    }
  }
}

class WritePrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvo-certificates-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

TEST_F(WritePrivateFileTest, ReplacesFileWithOwnerOnlyCopyAndLeavesNothingElse) {
  std::filesystem::path path = dir_ / "key.pem";
  {
    std::ofstream old(path);
    old << "old contents that are longer than the new ones";
  }
  std::filesystem::permissions(path, std::filesystem::perms(0644));

  std::string error;
  ASSERT_TRUE(WritePrivateFile(path.string(), "secret\n", error)) << error;
  EXPECT_EQ(Read(path), "secret\n");
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file may stay behind";
}

TEST_F(WritePrivateFileTest, MissingFolderFailsNamingThePath) {
  std::string path = (dir_ / "missing" / "key.pem").string();
  std::string error;
  EXPECT_FALSE(WritePrivateFile(path, "secret", error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace trelvo::gateway
