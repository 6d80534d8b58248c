/*
 * Exercises the gateway's data folder against a real file system, with real keys and certificates.
 * A fixture test gets its own temporary root, and the data folder below it does not exist until
 * the test prepares it. The tests then damage, replace or loosen files on disk, prepare the folder
 * again and read back what was kept, replaced or refused. The folder is the state that steps
 * within a test share, so where cases run from a table, each one starts from what the case before
 * it left behind.
 */
#include "gateway/first_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gateway/certificates.h"
#include "gateway/gateway_options.h"

namespace trelvo::gateway {
namespace {

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and Root may only
    // be taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Root = pattern;
    // One level below Root and not created here, so the first PrepareDataFolder has to make the
    // folder itself and set its mode, instead of accepting the one mkdtemp made.
    Dir = (Root / "gateway").string();
  }
  // Removing Root also takes away the files that tests put beside the data folder, such as the
  // credential files.
  void TearDown() override { std::filesystem::remove_all(Root); }

  // A file that cannot be opened reads as an empty string, so a missing piece shows up as a failed
  // comparison and not as an exception.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Returns the permission bits only, without the file type. EXPECT is used because ASSERT cannot
  // return from a function that has a result; after a failed stat the mode is 0.
  static unsigned Mode(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }
  // Truncating an existing file keeps its mode, so a 0600 file stays 0600 when its text is
  // replaced. A file that was removed first comes back with the mode the umask gives. The stream
  // closes on return, so the text is there for the next read.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::filesystem::path Root;
  std::string Dir;
};

TEST_F(FirstRunTest, FirstRunMakesEveryPieceWithOwnerOnlySecrets) {
  const TDataFolder folder = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const TDataFiles& f = folder.Files;
  EXPECT_EQ(f.Dir, Dir);
  EXPECT_EQ(Mode(f.Dir), 0700u);
  struct TCase {
    std::string Path;
    unsigned Mode;
  } cases[] = {
      {.Path = f.CaKey, .Mode = 0600},         {.Path = f.ServerKey, .Mode = 0600},
      {.Path = f.AccountToken, .Mode = 0600},  {.Path = f.InstanceId, .Mode = 0600},
      {.Path = f.CaCertificate, .Mode = 0644}, {.Path = f.ServerCertificate, .Mode = 0644}};
  // The modes are compared exactly: certificates must be opened up to 0644 after their owner-only
  // write, whatever the umask is.
  for (const TCase& c : cases) EXPECT_EQ(Mode(c.Path), c.Mode) << c.Path;

  EXPECT_TRUE(IsAccountToken(folder.Credentials.AccountToken)) << folder.Credentials.AccountToken;
  EXPECT_TRUE(IsInstanceId(folder.Credentials.InstanceId)) << folder.Credentials.InstanceId;
  EXPECT_EQ(Read(f.AccountToken), folder.Credentials.AccountToken + "\n");
  EXPECT_EQ(Read(f.InstanceId), folder.Credentials.InstanceId + "\n");

  const TPemPair ca = {Read(f.CaCertificate), Read(f.CaKey)};
  const TPemPair server = {Read(f.ServerCertificate), Read(f.ServerKey)};
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    EXPECT_EQ(ServerCertificateProblem(ca, server, host, 86400), "") << host;
  }
  TCertificateOptions loopback;
  loopback.DnsNames = {"localhost"};
  loopback.IpAddresses = {"127.0.0.1", "::1"};
  EXPECT_EQ(AuthorityProblem(ca.CertificatePem, loopback), "");
  // Only the DNS name changes; the loopback addresses stay permitted, so a reported problem can
  // come only from the foreign name.
  loopback.DnsNames = {"bank.example"};
  EXPECT_NE(AuthorityProblem(ca.CertificatePem, loopback), "") << "the authority is constrained";
  // Notes may name the file a credential lives in, but must not carry its value.
  for (const std::string& note : folder.Notes) {
    EXPECT_EQ(note.find(folder.Credentials.AccountToken), std::string::npos) << note;
    EXPECT_EQ(note.find(folder.Credentials.InstanceId), std::string::npos) << note;
  }
}

TEST_F(FirstRunTest, LaterRunsKeepEverythingAndGivenCredentialsAreNotStored) {
  const TDataFolder first = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const std::string ca = Read(first.Files.CaCertificate);
  const std::string server = Read(first.Files.ServerCertificate);

  const TDataFolder second = PrepareDataFolder(Dir, {}, "localhost");
  EXPECT_EQ(second.Credentials.AccountToken, first.Credentials.AccountToken);
  EXPECT_EQ(second.Credentials.InstanceId, first.Credentials.InstanceId);
  EXPECT_EQ(Read(second.Files.CaCertificate), ca);
  EXPECT_EQ(Read(second.Files.ServerCertificate), server);
  // The streamed message is evaluated only when the check fails, which means Notes has an entry,
  // so front() is not called on an empty vector.
  EXPECT_TRUE(second.Notes.empty()) << second.Notes.front();

  const TDataFolder given = PrepareDataFolder(Dir, {"given12", "GIVEN000001"}, "127.0.0.1");
  EXPECT_EQ(given.Credentials.AccountToken, "given12");
  EXPECT_EQ(given.Credentials.InstanceId, "GIVEN000001");
  // The files still hold the first run's values: given credentials win for one run without
  // overwriting the stored ones.
  EXPECT_EQ(Read(given.Files.AccountToken), first.Credentials.AccountToken + "\n");
  EXPECT_EQ(Read(given.Files.InstanceId), first.Credentials.InstanceId + "\n");
}

TEST_F(FirstRunTest, ServerCertificateIsReplacedWhenItCannotServeButTheAuthorityStays) {
  const TDataFolder first = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const TDataFiles& f = first.Files;
  const TPemPair ca = {Read(f.CaCertificate), Read(f.CaKey)};

  // Another listen address.
  const TDataFolder moved = PrepareDataFolder(Dir, {}, "127.0.0.2");
  EXPECT_EQ(Read(f.CaCertificate), ca.CertificatePem);
  TPemPair server = {Read(f.ServerCertificate), Read(f.ServerKey)};
  EXPECT_EQ(ServerCertificateProblem(ca, server, "127.0.0.2", 86400), "");
  EXPECT_EQ(ServerCertificateProblem(ca, server, "localhost", 86400), "");
  ASSERT_EQ(moved.Notes.size(), 1u);
  EXPECT_NE(moved.Notes[0].find("does not name 127.0.0.2"), std::string::npos) << moved.Notes[0];

  // Expiring, damaged or missing.
  TCertificateOptions expiring;
  expiring.DnsNames = {"localhost"};
  expiring.IpAddresses = {"127.0.0.1", "::1"};
  // One hour left is far below the 30 days at which a certificate is replaced.
  expiring.NotAfterOffsetSeconds = 3600;
  const TPemPair short_lived = MakeServerCertificate(ca, expiring);
  struct TCase {
    const char* Name;
    std::string Certificate;
    bool RemoveKey;
  } cases[] = {
      {.Name = "expiring", .Certificate = short_lived.CertificatePem, .RemoveKey = false},
      {.Name = "damaged", .Certificate = "junk", .RemoveKey = false},
      {.Name = "key missing", .Certificate = server.CertificatePem, .RemoveKey = true},
  };
  // The table copied its certificates before the loop, so assigning to server in here does not
  // change what a later case writes.
  for (const TCase& c : cases) {
    Write(f.ServerCertificate, c.Certificate);
    if (c.RemoveKey) std::filesystem::remove(f.ServerKey);
    PrepareDataFolder(Dir, {}, "127.0.0.1");
    server = {Read(f.ServerCertificate), Read(f.ServerKey)};
    // 29 days sits just under the 30-day renewal limit: any certificate that preparation keeps or
    // makes passes, while the one with an hour left would fail.
    EXPECT_EQ(ServerCertificateProblem(ca, server, "127.0.0.1", 29L * 86400), "") << c.Name;
    EXPECT_EQ(Mode(f.ServerKey), 0600u) << c.Name;
  }
}

// Browsers and TLS checkers refuse server certificates that live longer than 398 days: one is
// made for 397, one made for longer (by an earlier version) is replaced, and a running gateway
// renews its own a month before it ends.
TEST_F(FirstRunTest, ServerCertificatesLive397DaysAndAreRenewedAMonthBeforeTheyEnd) {
  const TDataFolder first = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const TDataFiles& f = first.Files;
  EXPECT_LE(CertificateLifetimeSeconds(Read(f.ServerCertificate)), 397L * 86400);
  // The lower bound leaves a day for rounding and catches a lifetime that is much too short, which
  // the upper bound alone would let through.
  EXPECT_GE(CertificateLifetimeSeconds(Read(f.ServerCertificate)), 396L * 86400);
  const TPemPair ca = {Read(f.CaCertificate), Read(f.CaKey)};
  std::string note;
  EXPECT_FALSE(RenewServerCertificate(f, "127.0.0.1", note)) << note;
  EXPECT_EQ(note, "");

  TCertificateOptions names;
  names.DnsNames = {"localhost"};
  names.IpAddresses = {"127.0.0.1", "::1"};
  // 825 days is past the 398 at which replacement starts (397 plus a day of slack). The names,
  // signer and remaining time are in order, so the lifetime check, which runs last, is the one
  // that must fire.
  names.NotAfterOffsetSeconds = 825L * 86400;
  const TPemPair long_lived = MakeServerCertificate(ca, names);
  Write(f.ServerCertificate, long_lived.CertificatePem);
  Write(f.ServerKey, long_lived.PrivateKeyPem);
  const TDataFolder again = PrepareDataFolder(Dir, {}, "127.0.0.1");
  ASSERT_EQ(again.Notes.size(), 1u);
  EXPECT_NE(again.Notes[0].find("lived longer than 397 days"), std::string::npos) << again.Notes[0];
  EXPECT_LE(CertificateLifetimeSeconds(Read(f.ServerCertificate)), 397L * 86400);

  // 20 days left is under the 30-day limit, so the call a running gateway makes has to renew.
  names.NotAfterOffsetSeconds = 20L * 86400;
  const TPemPair ending = MakeServerCertificate(ca, names);
  Write(f.ServerCertificate, ending.CertificatePem);
  Write(f.ServerKey, ending.PrivateKeyPem);
  EXPECT_TRUE(RenewServerCertificate(f, "127.0.0.1", note));
  EXPECT_NE(note.find("made a server certificate in " + f.ServerCertificate), std::string::npos)
      << note;
  const TPemPair renewed = {Read(f.ServerCertificate), Read(f.ServerKey)};
  // 300 days can be met only by a newly made certificate, not by the one with 20 days left.
  EXPECT_EQ(ServerCertificateProblem(ca, renewed, "127.0.0.1", 300L * 86400), "");
  EXPECT_EQ(Read(f.CaCertificate), ca.CertificatePem) << "the authority stays";
  EXPECT_EQ(Mode(f.ServerKey), 0600u);
}

TEST_F(FirstRunTest, AnAuthorityThatWouldTrustTooMuchIsReplacedSayingSo) {
  const TDataFolder first = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const TDataFiles& f = first.Files;
  struct TCase {
    const char* Name;
    TPemPair Authority;  // put in place before the start; empty: keep what is there
    const char* Listen;
    const char* Note;  // in the note about the authority; empty: it is kept, no note
  } cases[] = {
      {.Name = "made before constraints",
       .Authority = MakeCertificateAuthority("old"),
       .Listen = "127.0.0.1",
       .Note =
           "(it has no name constraints); clients must trust the new one: copy it over the file "
           "each client's ca_file names (on Windows: certutil -addstore Root ca.pem)"},
      {.Name = "kept on the next start", .Authority = {}, .Listen = "localhost", .Note = ""},
      {.Name = "another loopback address", .Authority = {}, .Listen = "127.0.0.9", .Note = ""},
      {.Name = "serving another machine",
       .Authority = {},
       .Listen = "192.168.1.5",
       .Note = "do not permit all of"},
      {.Name = "back on loopback", .Authority = {}, .Listen = "127.0.0.1", .Note = ""},
  };
  for (const TCase& c : cases) {
    if (!c.Authority.CertificatePem.empty()) {
      Write(f.CaCertificate, c.Authority.CertificatePem);
      Write(f.CaKey, c.Authority.PrivateKeyPem);
    }
    // Read after the case's own authority is in place, so the comparison below is with what this
    // start found.
    const std::string before = Read(f.CaCertificate);
    const TDataFolder folder = PrepareDataFolder(Dir, {}, c.Listen);
    const TPemPair ca = {Read(f.CaCertificate), Read(f.CaKey)};
    const TPemPair server = {Read(f.ServerCertificate), Read(f.ServerKey)};
    // A replaced authority leaves the old server certificate with the wrong signer, so this also
    // shows that the server certificate was made again after it.
    EXPECT_EQ(ServerCertificateProblem(ca, server, c.Listen, 86400), "") << c.Name;
    EXPECT_EQ(ServerCertificateProblem(ca, server, "localhost", 86400), "") << c.Name;
    std::string note;
    // A start can also leave a note about the server certificate; this picks out the line about
    // the authority.
    for (const std::string& line : folder.Notes) {
      if (line.find("certificate authority") != std::string::npos) note = line;
    }
    if (std::string(c.Note).empty()) {
      EXPECT_EQ(note, "") << c.Name;
      EXPECT_EQ(ca.CertificatePem, before) << c.Name;
    } else {
      EXPECT_NE(note.find("replaced the certificate authority in " + f.CaCertificate),
                std::string::npos)
          << c.Name << ": " << note;
      EXPECT_NE(note.find(c.Note), std::string::npos) << c.Name << ": " << note;
      EXPECT_NE(ca.CertificatePem, before) << c.Name;
      EXPECT_EQ(Mode(f.CaKey), 0600u) << c.Name;
    }
  }
}

TEST_F(FirstRunTest, AnExistingFolderOpenToOthersIsRefused) {
  PrepareDataFolder(Dir, {}, "127.0.0.1");
  // One bit for group or others is enough for a refusal: 0701 masked with 0077 leaves 01.
  for (const mode_t mode : {0777, 0750, 0701}) {
    ASSERT_EQ(chmod(Dir.c_str(), mode), 0);
    try {
      PrepareDataFolder(Dir, {}, "127.0.0.1");
      ADD_FAILURE() << std::oct << mode << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is open to other users"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("chmod 700 " + Dir), std::string::npos) << e.what();
    }
    EXPECT_EQ(Mode(Dir), mode) << "the folder is left as it was";
  }
  ASSERT_EQ(chmod(Dir.c_str(), 0700), 0);
  EXPECT_NO_THROW(PrepareDataFolder(Dir, {}, "127.0.0.1"));
  // Only root can give a folder away. Its mode is 0700 again by now, so the refusal comes from the
  // owner check.
  if (geteuid() == 0) {
    // Run as root (as CI is), a folder of another user is refused too.
    ASSERT_EQ(chown(Dir.c_str(), 65534, 65534), 0);
    EXPECT_THROW(PrepareDataFolder(Dir, {}, "127.0.0.1"), std::runtime_error);
    ASSERT_EQ(chown(Dir.c_str(), 0, 0), 0);
  }
}

TEST_F(FirstRunTest, BrokenPiecesStopTheRunNamingTheFile) {
  const TDataFolder first = PrepareDataFolder(Dir, {}, "127.0.0.1");
  const TDataFiles& f = first.Files;
  // Kept so that the repair restores the key that belongs to the certificate still on disk.
  const std::string key = Read(f.CaKey);
  struct TCase {
    const char* Name;
    std::function<void()> Break;
    std::function<void()> Repair;
    std::string Path;
  } cases[] = {
      {.Name = "token with upper case",
       .Break = [&] { Write(f.AccountToken, "ABC1234\n"); },
       .Repair = [&] { Write(f.AccountToken, "abc1234\n"); },
       .Path = f.AccountToken},
      {.Name = "short instance id",
       .Break = [&] { Write(f.InstanceId, "ABC\n"); },
       .Repair = [&] { Write(f.InstanceId, "ABCDEFGHIJK\n"); },
       .Path = f.InstanceId},
      {.Name = "authority key lost",
       .Break = [&] { std::filesystem::remove(f.CaKey); },
       .Repair = [&] { Write(f.CaKey, key); },
       .Path = f.CaKey},
  };
  // Each repair must leave a valid folder, or the next case would stop at the previous fault. The
  // repaired credentials need only the right form, not their first values.
  for (const TCase& c : cases) {
    c.Break();
    try {
      PrepareDataFolder(Dir, {}, "127.0.0.1");
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos)
          << c.Name << ": " << e.what();
    }
    c.Repair();
  }
  // Folders cannot be created under /proc, even by root, so this fails whichever user runs the
  // tests.
  EXPECT_THROW(PrepareDataFolder("/proc/no-such-place/gateway", {}, "127.0.0.1"),
               std::runtime_error);
}

TEST_F(FirstRunTest, ClientSettingsPointTrelvoAtTheGateway) {
  const TDataFolder folder = PrepareDataFolder(Dir, {"abc1234", "ABCDEFGHIJK"}, "127.0.0.1");
  WriteClientSettings(folder, "https://127.0.0.1:45678");
  EXPECT_EQ(Mode(folder.Files.ClientSettings), 0600u);
  EXPECT_EQ(Read(folder.Files.ClientSettings),
            "# Written by trelvo-gateway at every start: send with trelvo --config <this file>.\n"
            "[gateway]\n"
            "base_address = https://127.0.0.1:45678\n"
            "account_token = abc1234\n"
            "instance_id = ABCDEFGHIJK\n"
            "ca_file = " +
                folder.Files.CaCertificate + "\n");
}

TEST_F(FirstRunTest, GivenCredentialsComeFromOwnerOnlyFilesBeforeTheEnvironment) {
  const std::string token = (Root / "token").string();
  const std::string id = (Root / "id").string();
  // Covers the line ending and the rest of the file: the text is cut at the first newline, then
  // the carriage return is trimmed, leaving abc1234.
  Write(token, "abc1234\r\nignored\n");
  // Without a newline the whole text counts as the first line.
  Write(id, "ABCDEFGHIJ1");
  chmod(token.c_str(), 0600);
  // 0400 passes because only the bits for group and others are tested; the owner need not have
  // write access.
  chmod(id.c_str(), 0400);
  TGatewayOptions options;
  options.AccountToken = "env0000";
  options.InstanceId = "ENV00000000";
  EXPECT_EQ(GivenCredentials(options).AccountToken, "env0000");
  EXPECT_EQ(GivenCredentials(options).InstanceId, "ENV00000000");
  options.AccountTokenFile = token;
  options.InstanceIdFile = id;
  EXPECT_EQ(GivenCredentials(options).AccountToken, "abc1234");
  EXPECT_EQ(GivenCredentials(options).InstanceId, "ABCDEFGHIJ1");

  struct TCase {
    const char* Name;
    std::function<void()> Break;
    const char* ErrorPart;
  } cases[] = {
      {.Name = "open to others",
       .Break = [&] { chmod(token.c_str(), 0644); },
       .ErrorPart = "chmod 600"},
      {.Name = "malformed",
       .Break = [&] { Write(token, "Secret9\n"); },
       .ErrorPart = "does not hold a valid account token"},
      {.Name = "missing",
       .Break = [&] { std::filesystem::remove(token); },
       .ErrorPart = "cannot read --account-token-file"},
  };
  for (const TCase& c : cases) {
    // Restores the token before each case. The chmod is needed as well, since rewriting keeps the
    // 0644 of the first case.
    Write(token, "abc1234\n");
    chmod(token.c_str(), 0600);
    c.Break();
    try {
      GivenCredentials(options);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.ErrorPart), std::string::npos) << c.Name << ": " << what;
      EXPECT_NE(what.find(token), std::string::npos) << c.Name << ": " << what;
      // The malformed token has the right length but a capital letter; the error may name the
      // file, not repeat its text.
      EXPECT_EQ(what.find("Secret9"), std::string::npos) << c.Name << ": " << what;
    }
  }
}

TEST(RandomTextTest, DrawsOnlyFromTheAlphabet) {
  // Two characters divide 256 evenly, so no byte is drawn again, and 64 characters take two rounds
  // of 32 bytes.
  const std::string a = RandomText("ab", 64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("ab"), std::string::npos) << a;
  // With ten characters, bytes from 250 up are drawn again. Two equal results would be a 1 in
  // 10^32 chance, so a match means the source is not random.
  EXPECT_NE(RandomText("0123456789", 32), RandomText("0123456789", 32));
}

}  // namespace
}  // namespace trelvo::gateway
