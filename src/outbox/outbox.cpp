#include "outbox/outbox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelvo {

namespace {

// Finalises a prepared statement when it goes out of scope.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr); }
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* get() const { return Stmt; }
  explicit operator bool() const { return Stmt != nullptr; }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(Stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(Stmt, column))) : "";
  }

 private:
  sqlite3_stmt* Stmt = nullptr;
};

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
  // Create the file owner-only before SQLite does, so it never exists with wider rights; SQLite
  // gives its -wal and -shm files the same rights.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  fchmod(fd, 0600);
  close(fd);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<TOutbox> outbox(new TOutbox(db));
  sqlite3_busy_timeout(db, busy_wait_ms);
  if (!outbox->Exec("PRAGMA journal_mode=WAL", error) ||
      !outbox->Exec("PRAGMA synchronous=FULL", error) || !outbox->Exec(kSchema, error)) {
    error = path + ": " + error;
    return nullptr;
  }
  return outbox;
}

TOutbox::~TOutbox() { sqlite3_close(Db); }

bool TOutbox::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(Db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(Db);
  sqlite3_free(message);
  return false;
}

bool TOutbox::Add(const TNotificationFields& fields, const TClockText& clock, std::string& error) {
  TStatement insert(Db,
                    "INSERT INTO outbox (headline1, headline2, module, task, status, phone,"
                    " date_text, time_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) {
    error = sqlite3_errmsg(Db);
    return false;
  }
  const std::string* values[] = {&fields.Headline1, &fields.Headline2, &fields.Module, &fields.Task,
                                 &fields.Status,    &fields.Phone,     &clock.Date,    &clock.Time};
  for (int i = 0; i < 8; ++i) insert.Bind(i + 1, *values[i]);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    error = sqlite3_errmsg(Db);
    return false;
  }
  return true;
}

TFlushReport TOutbox::Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                            std::string& error) {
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
      TStatement oldest(Db,
                        "SELECT id, headline1, headline2, module, task, status, phone, date_text,"
                        " time_text FROM outbox ORDER BY id LIMIT 1");
      if (oldest && sqlite3_step(oldest.get()) == SQLITE_ROW) {
        found = true;
        entry.Id = sqlite3_column_int64(oldest.get(), 0);
        entry.Fields = {oldest.Text(1), oldest.Text(2), oldest.Text(3),
                        oldest.Text(4), oldest.Text(5), oldest.Text(6)};
        entry.Clock = {oldest.Text(7), oldest.Text(8)};
      }
    }
    if (!found) {
      Exec("COMMIT", error);
      break;
    }
    if (!deliver(entry)) {
      std::string ignored;
      Exec("ROLLBACK", ignored);
      report.Stopped = true;
      break;
    }
    TStatement remove(Db, "DELETE FROM outbox WHERE id = ?1");
    sqlite3_bind_int64(remove.get(), 1, entry.Id);
    if (!remove || sqlite3_step(remove.get()) != SQLITE_DONE || !Exec("COMMIT", error)) {
      // Delivered but not removed: say so rather than pretend; the entry may go out again.
      error = "delivered entry could not be removed: " + std::string(sqlite3_errmsg(Db));
      std::string ignored;
      Exec("ROLLBACK", ignored);
      report.Stopped = true;
      ++report.Delivered;
      break;
    }
    ++report.Delivered;
  }
  report.Waiting = Count();
  return report;
}

int TOutbox::Count() {
  TStatement count(Db, "SELECT count(*) FROM outbox");
  if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(count.get(), 0);
}

}  // namespace trelvo
