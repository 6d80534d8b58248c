/*
 * Makes and checks the TLS certificates of a small private authority with OpenSSL, as PEM text,
 * and writes private files to disk. An authority signs itself; a server certificate is signed with
 * the key of an authority passed in as PEM. Both start from the same blank certificate, gain
 * extensions one at a time and are signed last, since a signature covers what is there when it is
 * made. Making throws through Fail, while the checks report a problem as text, with an empty
 * string for none. OpenSSL objects sit in owning pointers, so a throw releases them.
 */
#include "gateway/certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

namespace trelvo::gateway {
namespace {

// The free function is a template argument, so the deleter holds no state and one struct serves
// the different OpenSSL types.
template <auto Free>
struct TFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO_free_all>>;
using TBigNum = std::unique_ptr<BIGNUM, TFree<BN_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION_free>>;
using TNames = std::unique_ptr<GENERAL_NAMES, TFree<GENERAL_NAMES_free>>;
using TName = std::unique_ptr<GENERAL_NAME, TFree<GENERAL_NAME_free>>;
using TOctets = std::unique_ptr<ASN1_OCTET_STRING, TFree<ASN1_OCTET_STRING_free>>;

/// Throws with `what` and the oldest queued OpenSSL error, then clears the queue.
[[noreturn]] void Fail(const std::string& what) {
  std::string message = "certificate: " + what;
  // The error queue is per thread and its oldest entry is usually the root cause. With nothing
  // queued, the message is `what` alone.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += " (";
    message += text;
    message += ")";
  }
  // Later entries would otherwise linger and be reported as the cause of some unrelated failure.
  ERR_clear_error();
  throw std::runtime_error(message);
}

TKey MakeKey() {
  TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("cannot generate an EC P-256 key");
  return key;
}

// Runs `write` against a memory buffer and returns what it wrote; a result other than 1 counts as
// failure.
std::string ToPem(const std::function<int(BIO*)>& write) {
  TBio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) Fail("cannot write PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed on
  // return.
  return std::string(data, static_cast<size_t>(size));
}

// The key is written without a cipher or passphrase, so the text itself is secret: whoever stores
// it has to restrict access, as WritePrivateFile does.
TPemPair ToPemPair(X509* cert, EVP_PKEY* key) {
  return {ToPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); }), ToPem([key](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

/// A certificate with a random positive 128-bit serial, the given subject and validity, and
/// `key` as its public key; version 3 so that extensions apply.
TCert NewCertificate(const std::string& common_name, long not_before, long not_after,
                     EVP_PKEY* key) {
  TCert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) Fail("cannot create X509");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("cannot draw a serial number");
  // Clearing the top bit, 0xFF becoming 0x7F for instance, keeps the DER integer within 16 bytes;
  // with the bit set, a positive number needs a leading zero byte.
  serial[0] &= 0x7f;
  TBigNum number(BN_bin2bn(serial, sizeof serial, nullptr));
  // Converts into the serial number object that the certificate already owns, so there is nothing
  // to hand over or free.
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) {
    Fail("cannot set the serial number");
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  // The first -1 takes the length up to the terminating null, the second appends the entry, and 0
  // makes it a name component of its own. OpenSSL refuses a common name longer than 64 characters,
  // which ends in Fail.
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) != 1) {
    Fail("cannot set the common name \"" + common_name + "\"");
  }
  // Both offsets are seconds from now, and a negative one lies in the past: -3600 means valid
  // since an hour ago.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after)) {
    Fail("cannot set the validity period");
  }
  if (X509_set_pubkey(cert.get(), key) != 1) Fail("cannot set the public key");
  return cert;
}

/// Adds one extension written in OpenSSL's configuration syntax; `issuer` supplies the
/// authority key identifier.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context tells OpenSSL where to look up derived values: "hash" reads the public key of
  // `cert`, and "keyid" copies the subject key identifier of `issuer`. Both must therefore be in
  // place before the extension that uses them is added.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // A "critical," prefix in `value` is parsed here and marks the extension as one that a verifier
  // must not ignore.
  TExtension extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) {
    Fail(std::string("cannot add extension ") + OBJ_nid2sn(nid) + " = " + value);
  }
}

/// subjectAltName built entry by entry, so that no name can smuggle in configuration syntax.
void AddSubjectAltNames(X509* cert, const TCertificateOptions& options) {
  TNames names(GENERAL_NAMES_new());
  if (!names) Fail("cannot allocate subjectAltName");
  for (const std::string& dns : options.DnsNames) {
    TName entry(GENERAL_NAME_new());
    // A plain pointer, because GENERAL_NAME_set0_value takes it over below; until then the failure
    // branch has to free it, and freeing null does nothing.
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!entry || !text || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
      ASN1_IA5STRING_free(text);
      Fail("cannot add DNS name \"" + dns + "\"");
    }
    GENERAL_NAME_set0_value(entry.get(), GEN_DNS, text);
    // A failed push takes no ownership, so `entry` still frees the name and its text when Fail
    // throws.
    if (sk_GENERAL_NAME_push(names.get(), entry.get()) == 0) Fail("cannot add a DNS name");
    static_cast<void>(entry.release());  // the stack owns it now
  }
  for (const std::string& ip : options.IpAddresses) {
    // Yields the address in binary, 4 bytes for IPv4 or 16 for IPv6, as the certificate stores it,
    // and null for text that is neither.
    TOctets address(a2i_IPADDRESS(ip.c_str()));
    if (!address) Fail("\"" + ip + "\" is not an IP address");
    TName entry(GENERAL_NAME_new());
    if (!entry) Fail("cannot allocate an IP address entry");
    GENERAL_NAME_set0_value(entry.get(), GEN_IPADD, address.release());
    if (sk_GENERAL_NAME_push(names.get(), entry.get()) == 0) Fail("cannot add an IP address");
    static_cast<void>(entry.release());  // the stack owns it now
  }
  // Without names the extension is left out rather than added empty.
  if (sk_GENERAL_NAME_num(names.get()) == 0) return;
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    Fail("cannot add subjectAltName");
  }
}

using TSubtree = std::unique_ptr<GENERAL_SUBTREE, TFree<GENERAL_SUBTREE_free>>;
using TConstraints = std::unique_ptr<NAME_CONSTRAINTS, TFree<NAME_CONSTRAINTS_free>>;

/// An IP range "ADDRESS" or "ADDRESS/BITS" as a name constraint's address and mask.
TOctets IpRange(const std::string& range) {
  // Without a slash, `find` gives npos and `substr` takes the whole text as the address.
  const size_t slash = range.find('/');
  const std::string address = range.substr(0, slash);
  // Room for an IPv6 address followed by its mask; IPv4 uses the first 4 + 4 bytes.
  unsigned char bytes[2 * sizeof(in6_addr)] = {};
  size_t length = 0;
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    length = 4;
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    length = 16;
  } else {
    Fail("\"" + range + "\" is not an IP address or network");
  }
  // A range without a prefix length means exactly one address, so the mask covers all its bits.
  size_t bits = length * 8;
  if (slash != std::string::npos) {
    const std::string text = range.substr(slash + 1);
    // std::stoul would accept signs, spaces and trailing text, and throw on huge numbers. Allowing
    // one to three digits first rules that out; the last test then refuses 33 for IPv4 or 129 for
    // IPv6.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > length * 8) {
      Fail("\"" + range + "\" is not an IP address or network");
    }
    bits = std::stoul(text);
  }
  for (size_t i = 0; i < length; ++i) {
    // Counts the mask bits that fall in byte i. For /20 the four bytes get 8, 8, 4 and 0; the
    // comparison keeps the unsigned subtraction from wrapping once the prefix is used up.
    const size_t ones = bits > i * 8 ? std::min<size_t>(8, bits - i * 8) : 0;
    // The low byte of the shifted value is the mask: 4 ones give 0xFF00 >> 4 = 0x0FF0, so 0xF0; 8
    // give 0xFF and 0 gives 0x00.
    const auto mask = static_cast<unsigned char>(0xFF00 >> ones);
    bytes[length + i] = mask;
    bytes[i] &= mask;
  }
  TOctets octets(ASN1_OCTET_STRING_new());
  if (!octets || ASN1_OCTET_STRING_set(octets.get(), bytes, static_cast<int>(2 * length)) != 1) {
    Fail("cannot allocate an IP range");
  }
  return octets;
}

/// The only e-mail domain and URI host an authority's constraints permit: a name reserved never
/// to exist, so that no certificate for an e-mail address or a URI can verify under it.
constexpr std::string_view kNowhere = ".invalid";

/// Critical name constraints that permit the scope's names and ranges only, and no e-mail
/// address or URI; built entry by entry, so that no name can smuggle in configuration syntax.
void AddNameConstraints(X509* cert, const TAuthorityScope& scope) {
  TConstraints constraints(NAME_CONSTRAINTS_new());
  if (!constraints) Fail("cannot allocate name constraints");
  constraints->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  if (!constraints->permittedSubtrees) Fail("cannot allocate name constraints");
  // Wraps `value` in a subtree and appends it to the permitted list. Once set, the value belongs
  // to the subtree, which is why callers pass plain or released pointers.
  auto add = [&](int type, void* value) {
    TSubtree subtree(GENERAL_SUBTREE_new());
    if (!subtree) Fail("cannot allocate a name constraint");
    GENERAL_NAME_set0_value(subtree->base, type, value);
    if (sk_GENERAL_SUBTREE_push(constraints->permittedSubtrees, subtree.get()) == 0) {
      Fail("cannot add a name constraint");
    }
    static_cast<void>(subtree.release());  // the stack owns it now
  };
  for (const std::string& dns : scope.DnsNames) {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!text || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
      ASN1_IA5STRING_free(text);
      Fail("cannot add DNS name constraint \"" + dns + "\"");
    }
    add(GEN_DNS, text);
  }
  for (const std::string& range : scope.IpRanges) add(GEN_IPADD, IpRange(range).release());
  // Name constraints restrict only the name types they mention. Without these two entries, e-mail
  // addresses and URIs would be unrestricted, however narrow the DNS names and ranges are.
  for (const int type : {GEN_EMAIL, GEN_URI}) {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!text || ASN1_STRING_set(text, kNowhere.data(), static_cast<int>(kNowhere.size())) != 1) {
      ASN1_IA5STRING_free(text);
      Fail("cannot add a name constraint for e-mail addresses and URIs");
    }
    add(type, text);
  }
  // The 1 marks the extension critical: a verifier that does not understand name constraints has
  // to reject the chain instead of ignoring them.
  if (X509_add1_ext_i2d(cert, NID_name_constraints, constraints.get(), 1, X509V3_ADD_DEFAULT) !=
      1) {
    Fail("cannot add name constraints");
  }
}

// Gives null for unreadable text and leaves OpenSSL's error queued, so that a caller going on to
// Fail reports the reason.
TCert ReadCertificate(const std::string& pem) {
  TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return TCert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

TKey ReadKey(const std::string& pem) {
  TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return TKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

void Sign(X509* cert, EVP_PKEY* key) {
  // X509_sign returns the signature's size on success, hence the test for a positive result.
  // Changing the certificate afterwards would invalidate the signature.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) Fail("cannot sign the certificate");
}

}  // namespace

TPemPair MakeCertificateAuthority(const std::string& common_name, const TAuthorityScope& scope) {
  TKey key = MakeKey();
  // Valid from an hour ago, which tolerates clients whose clocks run a little behind, until 3650
  // days from now.
  TCert cert = NewCertificate(common_name, -3600, 3650L * 86400, key.get());
  // Issuer and subject are the same name, as a self-signed root requires.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) {
    Fail("cannot set the issuer");
  }
  // Path length 0 lets it sign end certificates but no further authorities; AuthorityProblem
  // insists on this.
  AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // What it signs serves TLS servers and nothing else (no clients, code, e-mail or time stamps).
  AddExtension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
  // An empty scope leaves the authority unconstrained, and AuthorityProblem then reports that it
  // has no name constraints.
  if (!scope.DnsNames.empty() || !scope.IpRanges.empty()) AddNameConstraints(cert.get(), scope);
  // Has to come before the authority key identifier, which copies it: here the issuer is this same
  // certificate.
  AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
  Sign(cert.get(), key.get());
  return ToPemPair(cert.get(), key.get());
}

TPemPair MakeServerCertificate(const TPemPair& ca, const TCertificateOptions& options) {
  TCert ca_cert = ReadCertificate(ca.CertificatePem);
  if (!ca_cert) Fail("cannot read the authority's certificate");
  TKey ca_key = ReadKey(ca.PrivateKeyPem);
  if (!ca_key) Fail("cannot read the authority's private key");
  // Signing with some other key would still succeed, but the result would never verify against
  // this authority.
  if (X509_check_private_key(ca_cert.get(), ca_key.get()) != 1) {
    Fail("the authority's private key does not match its certificate");
  }

  TKey key = MakeKey();
  TCert cert = NewCertificate(options.CommonName, options.NotBeforeOffsetSeconds,
                              options.NotAfterOffsetSeconds, key.get());
  // Verifiers find the issuer by name, so this must equal the authority's subject.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get())) != 1) {
    Fail("cannot set the issuer");
  }
  AddExtension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  AddSubjectAltNames(cert.get(), options);
  // Signed with the authority's key, while the pair returned holds the server's own new key.
  Sign(cert.get(), ca_key.get());
  return ToPemPair(cert.get(), key.get());
}

// Returns the first problem found, or an empty string. The checks run from readable, through
// matching key, chain and purpose, to remaining time and host name.
std::string ServerCertificateProblem(const TPemPair& ca, const TPemPair& server,
                                     const std::string& host, long min_remaining_seconds) {
  ERR_clear_error();
  TCert ca_cert = ReadCertificate(ca.CertificatePem);
  if (!ca_cert) return "the authority's certificate cannot be read";
  TCert cert = ReadCertificate(server.CertificatePem);
  if (!cert) return "the certificate cannot be read";
  TKey key = ReadKey(server.PrivateKeyPem);
  if (!key) return "the private key cannot be read";
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return "the private key does not match the certificate";
  }

  std::unique_ptr<X509_STORE, TFree<X509_STORE_free>> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, TFree<X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
  // The store holds this one authority and no intermediates are supplied, so the certificate has
  // to be signed by it directly. The store takes its own reference, and `ca_cert` keeps its own.
  if (!store || !ctx || X509_STORE_add_cert(store.get(), ca_cert.get()) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) {
    ERR_clear_error();
    return "the certificate cannot be checked";
  }
  // Verification then also checks that the key usages permit a TLS server.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return std::string("the certificate does not verify: ") + X509_verify_cert_error_string(error);
  }
  time_t soon = time(nullptr) + min_remaining_seconds;
  // Comparing with a future moment gives time to renew: with 86400, a certificate that ends in 20
  // hours is already reported. A result of 0 means the time could not be compared, and it is
  // treated as expiring too.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) <= 0) {
    return "the certificate expires within " + std::to_string(min_remaining_seconds) + " seconds";
  }
  // Null here just means that `host` is a DNS name; this picks the check below, because
  // certificates keep addresses and DNS names as different entry types.
  TOctets address(a2i_IPADDRESS(host.c_str()));
  ERR_clear_error();
  const bool named =
      address ? X509_check_ip(cert.get(), ASN1_STRING_get0_data(address.get()),
                              static_cast<size_t>(ASN1_STRING_length(address.get())), 0) == 1
              : X509_check_host(cert.get(), host.data(), host.size(), 0, nullptr) == 1;
  if (!named) return "the certificate does not name " + host;
  return {};
}

std::string AuthorityProblem(const std::string& ca_certificate_pem,
                             const TCertificateOptions& names) {
  ERR_clear_error();
  TCert ca = ReadCertificate(ca_certificate_pem);
  if (!ca) {
    ERR_clear_error();
    return "it cannot be read";
  }
  // Other non-zero results stand for older certificates that merely look like authorities; 1
  // requires proper basic constraints.
  if (X509_check_ca(ca.get()) != 1) return "it is not a certificate authority";
  // A missing path length reads as -1, so an authority without any limit is refused here as well.
  if (X509_get_pathlen(ca.get()) != 0) return "it may sign other authorities (no path length 0)";
  // The flag shows that the extension is present at all. Comparing for equality, not testing a
  // bit, refuses an authority that lists serverAuth together with other uses.
  if ((X509_get_extension_flags(ca.get()) & EXFLAG_XKUSAGE) == 0 ||
      X509_get_extended_key_usage(ca.get()) != XKU_SSL_SERVER) {
    return "it may sign for other uses than TLS servers (no extended key usage of serverAuth "
           "alone)";
  }
  int critical = 0;
  // The result is a decoded copy owned here, or null when the extension is absent or cannot be
  // decoded.
  TConstraints constraints(static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(ca.get(), NID_name_constraints, &critical, nullptr)));
  if (!constraints || !constraints->permittedSubtrees) {
    ERR_clear_error();
    return "it has no name constraints";
  }
  // A certificate that names them all, checked against the constraints as a verifier would.
  TCert probe(X509_new());
  if (!probe) Fail("cannot allocate a certificate");
  AddSubjectAltNames(probe.get(), names);
  // Reads the extensions into the fields that the check looks at.
  X509_get_extension_flags(probe.get());
  // The probe is unsigned and has no subject; this check looks at names alone.
  if (NAME_CONSTRAINTS_check(probe.get(), constraints.get()) != X509_V_OK) {
    ERR_clear_error();
    std::string listed;
    for (const std::vector<std::string>* list : {&names.DnsNames, &names.IpAddresses}) {
      for (const std::string& name : *list) listed += (listed.empty() ? "" : ", ") + name;
    }
    return "its name constraints do not permit all of " + listed;
  }
  // And a certificate for an e-mail address or a URI, which they must refuse.
  for (const auto& [type, name] :
       {std::pair{GEN_EMAIL, "someone@mail.example"}, std::pair{GEN_URI, "https://any.example/"}}) {
    // A fresh certificate for each type, so that a refusal of one name cannot hide that the other
    // is permitted.
    TCert other(X509_new());
    TNames names_list(GENERAL_NAMES_new());
    TName entry(GENERAL_NAME_new());
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!other || !names_list || !entry || !text || ASN1_STRING_set(text, name, -1) != 1) {
      ASN1_IA5STRING_free(text);
      Fail("cannot allocate a certificate");
    }
    GENERAL_NAME_set0_value(entry.get(), type, text);
    if (sk_GENERAL_NAME_push(names_list.get(), entry.get()) == 0) Fail("cannot add a name");
    static_cast<void>(entry.release());  // the stack owns it now
    X509_add1_ext_i2d(other.get(), NID_subject_alt_name, names_list.get(), 0, X509V3_ADD_DEFAULT);
    X509_get_extension_flags(other.get());
    // The sense is reversed from the probe above: acceptance is the problem, and an error is the
    // expected result.
    if (NAME_CONSTRAINTS_check(other.get(), constraints.get()) == X509_V_OK) {
      ERR_clear_error();
      return std::string("its name constraints permit ") +
             (type == GEN_EMAIL ? "e-mail addresses" : "URIs");
    }
    ERR_clear_error();
  }
  return {};
}

long CertificateLifetimeSeconds(const std::string& certificate_pem) {
  TCert cert = ReadCertificate(certificate_pem);
  int days = 0;
  int seconds = 0;
  // Gives the span as whole days plus leftover seconds. Unreadable text or times give -1, which
  // callers must tell apart from a real lifetime.
  if (!cert || ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                              X509_get0_notAfter(cert.get())) != 1) {
    ERR_clear_error();
    return -1;
  }
  // An authority made above runs from 3600 seconds ago to 3650 days ahead: 3650 * 86400 + 3600 =
  // 315363600.
  return days * 86400L + seconds;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file lies in the same directory, so the final rename stays on one file system
  // and replaces `path` in a single step; readers see the old content or the whole new one.
  // mkstemp overwrites the six X's in place, so `temp` then holds the real name.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  // The message is built first, because close and unlink may change errno. The target is untouched
  // and the temporary file is removed.
  auto fail = [&](const char* what) {
    error = std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return false;
  };
  // Owner read and write only, set before any content goes in, so the secret is never on disk
  // under wider permissions.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("restrict");
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    // A signal interrupted the call before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    // write may take less than asked; the loop continues from the first byte not yet taken.
    written += static_cast<size_t>(n);
  }
  // Forces the data to disk before the rename, or a crash could leave `path` naming an empty or
  // partial file.
  if (fsync(fd) != 0) return fail("write");
  int closed = close(fd);
  // Marks the descriptor as gone, even if close failed, so that `fail` does not close a number
  // that another thread may have been given since.
  fd = -1;
  if (closed != 0) return fail("write");
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("replace");
  return true;
}

}  // namespace trelvo::gateway
