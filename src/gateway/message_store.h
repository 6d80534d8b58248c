// The messages the gateway accepted, kept in an SQLite file so that they survive a restart.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace trelvo::gateway {

/// One stored message.
struct TStoredMessage {
  int64_t Id = 0;          ///< increases with every message, never reused
  std::string ReceivedAt;  ///< UTC, e.g. "2025-03-05T10:59:01.123Z"
  std::string To;          ///< recipient as sent, e.g. "5511987654321@c.us"
  std::string Text;        ///< the decoded message
  std::string Query;       ///< the raw request target with its secrets masked
};

/// Which messages to list: at most Limit, only those after SinceId (and before BeforeId when it
/// is set), only for To when it is not empty; the newest first, or with OldestFirst the oldest
/// first, so that a reader pages forward from SinceId without missing any.
struct TMessageFilter {
  std::string To;
  int64_t SinceId = 0;
  int Limit = 100;
  bool OldestFirst = false;
  bool WithContent = true;  ///< false: Text and Query stay empty and are not read from the file
  int64_t BeforeId = 0;     ///< 0: no upper bound
};

/// One line for a failure of `db` (the store at `path`) while doing `what`, saying what failed
/// and what to do: a full disk, a failing disk or file, or a file that is not a (whole) store.
std::string StoreFault(sqlite3* db, const std::string& path, const std::string& what);

/// SQLite store in WAL mode; every statement is prepared once and bound, never assembled from
/// text. Safe to use from several threads: one connection behind a mutex.
class TMessageStore {
 public:
  /// Opens or creates the database at `path` (mode 0600) and keeps the newest `keep` messages.
  /// Throws std::runtime_error with one line naming the file and the fault: a disk that is full
  /// or fails (the store is kept), a write-ahead log that would not replay to its end (both kept
  /// untouched), a file that is not a store or fails SQLite's quick check (a damaged file is
  /// never used). It never advises deleting anything.
  TMessageStore(const std::string& path, int64_t keep);
  ~TMessageStore();
  TMessageStore(const TMessageStore&) = delete;
  TMessageStore& operator=(const TMessageStore&) = delete;

  /// Stores a message and prunes the oldest beyond `keep`; returns its id. Throws
  /// std::runtime_error when the write fails.
  int64_t Add(const std::string& received_at, const std::string& to, const std::string& text,
              const std::string& query);

  /// The messages the filter selects, in its order. Throws std::runtime_error on a read failure.
  std::vector<TStoredMessage> List(const TMessageFilter& filter) const;
  /// One message, or nothing when no message has that id.
  std::optional<TStoredMessage> Get(int64_t id) const;
  /// Deletes every message; returns how many there were. Ids keep increasing afterwards.
  int64_t DeleteAll();
  /// The number of stored messages, counted in the database.
  int64_t Count() const;

 private:
  void Close();
  void CheckIntegrity() const;
  void Exec(const char* sql) const;
  void Step(sqlite3_stmt* statement, const char* what);
  int64_t CountRows() const;
  void Prune();
  sqlite3_stmt* Prepare(const char* sql) const;
  [[noreturn]] void Fail(const std::string& what) const;

  std::string Path;
  int64_t Keep;
  mutable std::mutex Mutex;
  sqlite3* Db = nullptr;
  int64_t Stored = 0;  ///< rows in the table, kept in step so that pruning needs no count
  sqlite3_stmt* InsertStatement = nullptr;
  sqlite3_stmt* PruneStatement = nullptr;
  sqlite3_stmt* ListAllStatement = nullptr;
  sqlite3_stmt* ListToStatement = nullptr;
  sqlite3_stmt* ListAllForwardStatement = nullptr;
  sqlite3_stmt* ListToForwardStatement = nullptr;
  sqlite3_stmt* GetStatement = nullptr;
  sqlite3_stmt* DeleteStatement = nullptr;
  sqlite3_stmt* CountStatement = nullptr;
  sqlite3_stmt* BeginStatement = nullptr;
  sqlite3_stmt* CommitStatement = nullptr;
  sqlite3_stmt* RollbackStatement = nullptr;
};

}  // namespace trelvo::gateway
