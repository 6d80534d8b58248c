/*
 * Keeps notifications in an SQLite table until a callback has delivered them, oldest first. Open
 * loads the library, prepares the file and returns the object that owns the connection; the other
 * methods reach SQLite through the table of function pointers filled by that load. Add commits one
 * row by itself, while Flush holds a write transaction around each delivery, so two processes
 * flushing one file do not both take the same entry. An entry can still go out twice when its
 * removal fails after delivery.
 */
#include "outbox/outbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dynamic_library.h"

namespace trelvo {

namespace {

// The SQLite functions the outbox calls. The library is loaded only by a run that has an outbox,
// so that every other run starts without it.
#define TRELVO_SQLITE_FUNCTIONS(F)                                                                 \
  F(sqlite3_bind_int64)                                                                            \
  F(sqlite3_bind_text)                                                                             \
  F(sqlite3_busy_timeout)                                                                          \
  F(sqlite3_close) F(sqlite3_column_bytes) F(sqlite3_column_int) F(sqlite3_column_int64)           \
      F(sqlite3_column_text) F(sqlite3_errmsg) F(sqlite3_exec) F(sqlite3_finalize) F(sqlite3_free) \
          F(sqlite3_open_v2) F(sqlite3_prepare_v2) F(sqlite3_step)

// Each member has the name and exact type of the function in sqlite3.h. A further SQLite call
// needs its name in the list above, which drives both this declaration and the binding.
struct TSqlite {
#define TRELVO_DECLARE(name) decltype(&::name) name = nullptr;
  TRELVO_SQLITE_FUNCTIONS(TRELVO_DECLARE)
#undef TRELVO_DECLARE
};

// SQLite's functions once loaded (null when the library cannot be), and why it could not be.
struct TSqliteLoad {
  const TSqlite* Api = nullptr;
  std::string Error;
};

// The load runs once per process and its outcome is kept, failure included, so a later Open gets
// the same error without another try. Api is set only after every symbol is bound; a library
// lacking one leaves it null.
const TSqliteLoad& LoadSqlite() {
  static const TSqliteLoad load = [] {
    static TSqlite api;
    TSqliteLoad result;
    void* library = OpenSharedLibrary("libsqlite3.so.0", result.Error);
    if (library == nullptr) return result;
#define TRELVO_BIND(name)                      \
  if (!BindSymbol(library, #name, api.name)) { \
    result.Error = "libsqlite3 lacks " #name;  \
    return result;                             \
  }
    TRELVO_SQLITE_FUNCTIONS(TRELVO_BIND)
#undef TRELVO_BIND
    result.Api = &api;
    return result;
  }();
  return load;
}

// Only reached once Open has loaded the library.
const TSqlite& Sql() { return *LoadSqlite().Api; }

// Finalises a prepared statement when it goes out of scope.
class TStatement {
 public:
  // A failed prepare leaves Stmt null, which callers test through operator bool; finalising null
  // does nothing.
  TStatement(sqlite3* db, const char* sql) {
    Sql().sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr);
  }
  ~TStatement() { Sql().sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* get() const { return Stmt; }
  explicit operator bool() const { return Stmt != nullptr; }
  // Parameters count from 1, columns in Text from 0. SQLite copies the bytes, so `text` need not
  // outlive the call. An empty string binds as empty text, not NULL, and so satisfies the NOT NULL
  // columns.
  void Bind(int index, const std::string& text) {
    Sql().sqlite3_bind_text(Stmt, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT);
  }
  // The text is fetched before its length, since fetching may convert the value and change its
  // byte count. NULL becomes an empty string.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(Sql().sqlite3_column_text(Stmt, column));
    return text ? std::string(text, static_cast<size_t>(Sql().sqlite3_column_bytes(Stmt, column)))
                : "";
  }

 private:
  sqlite3_stmt* Stmt = nullptr;
};

// The outbox in an SQLite file: each entry is taken, delivered and removed inside one write
// transaction.
class TSqliteOutbox final : public TOutbox {
 public:
  explicit TSqliteOutbox(sqlite3* db) : Db(db) {}
  ~TSqliteOutbox() override;
  TSqliteOutbox(const TSqliteOutbox&) = delete;
  TSqliteOutbox& operator=(const TSqliteOutbox&) = delete;
  bool Add(const TNotificationFields& fields, const TClockText& clock, std::string& error) override;
  TFlushReport Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                     std::string& error) override;
  int Count() override;
  bool Exec(const char* sql, std::string& error);

 private:
  sqlite3* Db;
};

// AUTOINCREMENT never reuses an id, so ordering by id gives the order of adding even after rows
// are deleted. Add leaves queued_at to its default.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " queued_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
    " headline1 TEXT NOT NULL, headline2 TEXT NOT NULL, module TEXT NOT NULL,"
    " task TEXT NOT NULL, status TEXT NOT NULL, phone TEXT NOT NULL,"
    " date_text TEXT NOT NULL, time_text TEXT NOT NULL)";

}  // namespace

std::unique_ptr<TOutbox> TOutbox::Open(const std::string& path, int busy_wait_ms,
                                       std::string& error) {
  if (LoadSqlite().Api == nullptr) {
    error = "SQLite could not be loaded (" + LoadSqlite().Error + "); install libsqlite3-0";
    return nullptr;
  }
  // Create the file owner-only before SQLite does, so it never exists with wider rights; SQLite
  // gives its -wal and -shm files the same rights.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The mode given to open applies only to a file it creates; this narrows one that already
  // existed.
  fchmod(fd, 0600);
  close(fd);

  sqlite3* db = nullptr;
  // The connection has no mutex of its own (NOMUTEX), so callers must not use one outbox from two
  // threads at once.
  if (Sql().sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? Sql().sqlite3_errmsg(db) : "out of memory");
    // A failed open can still hand back a handle that must be closed; closing null does nothing.
    Sql().sqlite3_close(db);
    return nullptr;
  }
  // From here the outbox owns db, so the early return below closes it too.
  auto outbox = std::make_unique<TSqliteOutbox>(db);
  // Set before the first statement, so that the switch to WAL, and later Add and Flush, wait up to
  // this long for another process's lock.
  Sql().sqlite3_busy_timeout(db, busy_wait_ms);
  if (!outbox->Exec("PRAGMA journal_mode=WAL", error) ||
      !outbox->Exec("PRAGMA synchronous=FULL", error) || !outbox->Exec(kSchema, error)) {
    error = path + ": " + error;
    return nullptr;
  }
  return outbox;
}

TSqliteOutbox::~TSqliteOutbox() { Sql().sqlite3_close(Db); }

bool TSqliteOutbox::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (Sql().sqlite3_exec(Db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : Sql().sqlite3_errmsg(Db);
  Sql().sqlite3_free(message);
  return false;
}

bool TSqliteOutbox::Add(const TNotificationFields& fields, const TClockText& clock,
                        std::string& error) {
  // With no explicit transaction the insert commits by itself, so SQLITE_DONE means the entry is
  // stored; under synchronous=FULL the log is synced at that commit.
  TStatement insert(Db,
                    "INSERT INTO outbox (headline1, headline2, module, task, status, phone,"
                    " date_text, time_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) {
    error = Sql().sqlite3_errmsg(Db);
    return false;
  }
  // The order must match the column list above: values[0] goes to ?1 (headline1), values[7] to ?8
  // (time_text).
  const std::string* values[] = {&fields.Headline1, &fields.Headline2, &fields.Module, &fields.Task,
                                 &fields.Status,    &fields.Phone,     &clock.Date,    &clock.Time};
  for (int i = 0; i < 8; ++i) insert.Bind(i + 1, *values[i]);
  if (Sql().sqlite3_step(insert.get()) != SQLITE_DONE) {
    error = Sql().sqlite3_errmsg(Db);
    return false;
  }
  return true;
}

TFlushReport TSqliteOutbox::Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                                  std::string& error) {
  // Each pass handles one entry in its own transaction, so a later failure does not undo earlier
  // removals. With three entries and the second refused, the report says Delivered 1, Waiting 2,
  // Stopped true.
  TFlushReport report;
  while (true) {
    // The write lock is taken before the oldest entry is read: another process flushing at the
    // same time waits here and then finds the entry gone.
    if (!Exec("BEGIN IMMEDIATE", error)) {
      report.Stopped = true;
      break;
    }
    TQueuedNotification entry;
    bool found = false;
    {
      // The inner block finalises this SELECT before the transaction ends, and the entry is copied
      // out because column text dies with the statement.
      TStatement oldest(Db,
                        "SELECT id, headline1, headline2, module, task, status, phone, date_text,"
                        " time_text FROM outbox ORDER BY id LIMIT 1");
      if (oldest && Sql().sqlite3_step(oldest.get()) == SQLITE_ROW) {
        found = true;
        entry.Id = Sql().sqlite3_column_int64(oldest.get(), 0);
        entry.Fields = {oldest.Text(1), oldest.Text(2), oldest.Text(3),
                        oldest.Text(4), oldest.Text(5), oldest.Text(6)};
        entry.Clock = {oldest.Text(7), oldest.Text(8)};
      }
    }
    if (!found) {
      Exec("COMMIT", error);
      break;
    }
    // The write lock is held while deliver runs, so other writers wait for it. A refusal leaves
    // the entry at the head of the queue and ends the flush, so later entries do not overtake it.
    if (!deliver(entry)) {
      std::string ignored;
      Exec("ROLLBACK", ignored);
      report.Stopped = true;
      break;
    }
    TStatement remove(Db, "DELETE FROM outbox WHERE id = ?1");
    Sql().sqlite3_bind_int64(remove.get(), 1, entry.Id);
    if (!remove || Sql().sqlite3_step(remove.get()) != SQLITE_DONE || !Exec("COMMIT", error)) {
      // Delivered but not removed: say so rather than pretend; the entry may go out again.
      error = "delivered entry could not be removed: " + std::string(Sql().sqlite3_errmsg(Db));
      // The rollback has its own error string so that it cannot replace the message just built.
      std::string ignored;
      Exec("ROLLBACK", ignored);
      report.Stopped = true;
      // It did go out, so it counts as delivered although the rollback keeps it in the table,
      // where Waiting counts it as well.
      ++report.Delivered;
      break;
    }
    ++report.Delivered;
  }
  report.Waiting = Count();
  return report;
}

// Gives -1 when the count cannot be read, which keeps a failure apart from an empty outbox; Flush
// passes it on in Waiting.
int TSqliteOutbox::Count() {
  TStatement count(Db, "SELECT count(*) FROM outbox");
  if (!count || Sql().sqlite3_step(count.get()) != SQLITE_ROW) return -1;
  return Sql().sqlite3_column_int(count.get(), 0);
}

}  // namespace trelvo
