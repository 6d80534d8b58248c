// The gateway's data folder: made on first run, checked and completed on every later one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_options.h"
#include "gateway/send_request.h"

namespace trelvo::gateway {

/// Where each piece lives in the data folder; every path is absolute.
struct TDataFiles {
  std::string Dir;
  std::string CaCertificate;      ///< ca.pem: give this to clients as their ca_file
  std::string CaKey;              ///< ca-key.pem, 0600
  std::string ServerCertificate;  ///< server.pem
  std::string ServerKey;          ///< server-key.pem, 0600
  std::string AccountToken;       ///< account_token, 0600
  std::string InstanceId;         ///< instance_id, 0600
  std::string ClientSettings;     ///< trelvo.ini, 0600, rewritten at every start
  std::string Database;           ///< messages.db, 0600
};

/// The data folder after preparation.
struct TDataFolder {
  TDataFiles Files;
  TCredentials Credentials;        ///< the ones this run accepts
  std::vector<std::string> Notes;  ///< what was made or replaced, one line each, no secrets
};

/// The file names inside `dir`.
TDataFiles DataFilesIn(const std::string& dir);

/// Creates the folder (0700) and whatever is missing in it: the certificate authority, a server
/// certificate for localhost, 127.0.0.1, ::1 and `listen_host` that lives 397 days (replaced when
/// it no longer verifies or names the host, has less than 30 days left, or lives longer), and the
/// account token and instance id. A
/// credential given in `given` wins over the stored one for this run and is not stored. Throws
/// std::runtime_error with a line that names the file at fault and what to do.
TDataFolder PrepareDataFolder(const std::string& dir, const TCredentials& given,
                              const std::string& listen_host);

/// While the gateway runs: makes a new server certificate in `files` when the current one has
/// less than 30 days left (or would not serve for another reason), saying so in `note`; true
/// when it did. Throws std::runtime_error naming the file that cannot be read or written.
bool RenewServerCertificate(const TDataFiles& files, const std::string& listen_host,
                            std::string& note);

/// The credentials this run is given instead of the stored ones: each from its file option (the
/// first line of a file readable by its owner only), else from the environment's value in
/// `options`, else empty (the stored one is used). Throws std::runtime_error naming the file
/// when it cannot be read, is open to other users, or does not hold a valid value.
TCredentials GivenCredentials(const TGatewayOptions& options);

/// The first line of `path`, a file given with `option` that must be readable by its owner only,
/// without the spaces and carriage return at its end. Throws std::runtime_error naming the option
/// and the file when it cannot be read or is open to other users; its text is never shown.
std::string ReadOwnerOnlyLine(const std::string& path, const char* option);

/// The client settings file's text, in the INI form Trelvo reads.
std::string ClientSettingsText(const std::string& base_address, const TCredentials& credentials,
                               const std::string& ca_file);

/// Writes the client settings file (0600) for a gateway reached at `base_address`. Throws
/// std::runtime_error naming the file when it cannot be written.
void WriteClientSettings(const TDataFolder& folder, const std::string& base_address);

/// `length` characters drawn uniformly from `alphabet` with the operating system's random source.
/// Throws std::runtime_error when no randomness is available.
std::string RandomText(std::string_view alphabet, size_t length);

}  // namespace trelvo::gateway
