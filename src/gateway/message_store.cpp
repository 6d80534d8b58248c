/*
 * Keeps messages in a SQLite file and holds their number down to a set limit by deleting the
 * oldest. Opening checks the write-ahead log and then the database before anything is written, and
 * prepares the statements that the other methods reuse. The public methods take Mutex, since they
 * share one connection, those statements and the running row count Stored. Failures leave as
 * exceptions whose text comes from StoreFault and tells the operator what to do with the file.
 */
#include "gateway/message_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "gateway/wal_check.h"

namespace trelvo::gateway {
namespace {

// Run at every start, hence IF NOT EXISTS. AUTOINCREMENT keeps ids from being reused after a
// delete, so an id a client remembers stays a valid place to continue from. The index serves one
// recipient's messages already in id order, without a sort.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " received_at TEXT NOT NULL,"
    " recipient TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " query TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_by_recipient ON messages (recipient, id)",
};

// ReadRow reads these columns by position, so their order must match its indexes 0 to 4.
constexpr const char* kColumns = "SELECT id, received_at, recipient, text, query FROM messages ";

/// Resets a statement and clears its bindings when the scope ends, whatever happened.
class TReset {
 public:
  explicit TReset(sqlite3_stmt* statement) : Statement(statement) {}
  // A statement left unreset could keep its read transaction open, and its bindings could point to
  // strings that are gone. When a step fails, the error text is built before unwinding gets here,
  // so the reset cannot disturb it.
  ~TReset() {
    sqlite3_reset(Statement);
    sqlite3_clear_bindings(Statement);
  }
  TReset(const TReset&) = delete;
  TReset& operator=(const TReset&) = delete;

 private:
  sqlite3_stmt* Statement;
};

// An empty string still has a non-null data pointer, so it is stored as empty text and passes NOT
// NULL.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // The text outlives the step that reads it, so SQLite need not copy it.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), nullptr);
}

// The text is fetched before its length, because the fetch may convert the value and change its
// size. Using the length keeps any zero bytes inside the text; NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

/// One row; without content, the text and the query (most of a row, often in overflow pages that
/// SQLite reads only when asked for them) are left out.
TStoredMessage ReadRow(sqlite3_stmt* statement, bool with_content = true) {
  TStoredMessage message{sqlite3_column_int64(statement, 0),
                         ColumnText(statement, 1),
                         ColumnText(statement, 2),
                         {},
                         {}};
  if (with_content) {
    message.Text = ColumnText(statement, 3);
    message.Query = ColumnText(statement, 4);
  }
  return message;
}

/// The whole file at `path`; empty when there is none. Throws when it exists and cannot be read.
std::string ReadIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is normal: a new store has no log yet.
    if (errno == ENOENT) return {};
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno) +
                             "; nothing was changed");
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A line without the line breaks SQLite's texts may hold.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// Call it right after the failure and before the handle is closed, because SQLite keeps only the
// latest error. The handle is null when SQLite had no memory to create one.
std::string StoreFault(sqlite3* db, const std::string& path, const std::string& what) {
  const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  const int system = db ? sqlite3_system_errno(db) : 0;
  const std::string sqlite = db ? OneLine(sqlite3_errmsg(db)) : "out of memory";
  // The system's error text is left out for a corrupt file, where the fault lies in the content
  // and not in a system call.
  const std::string said =
      system != 0 && (code & 0xFF) != SQLITE_CORRUPT && (code & 0xFF) != SQLITE_NOTADB
          ? sqlite + ": " + std::strerror(system)
          : sqlite;
  const std::string head = "message store " + path + ": " + what + " (" + said + ")";
  // The low byte is the primary code: SQLITE_IOERR_WRITE is 778, or 0x30A, and 0x0A is
  // SQLITE_IOERR.
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return head + ": the disk that holds it is full; free some space (the store is kept)";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return head + ": it is not a message store, or a damaged one; move it aside (with any " +
             path +
             "-wal beside it) to start with an empty store, or repair it with sqlite3's "
             ".recover";
    default:
      // A full disk or quota can also surface as a general I/O error, so the system's error number
      // is checked too.
      if (system == ENOSPC || system == EDQUOT) {
        return head + ": the disk that holds it is full; free some space (the store is kept)";
      }
      return head + ": the disk or the file failed; fix it and start again (the store is kept)";
  }
}

TMessageStore::TMessageStore(const std::string& path, int64_t keep) : Path(path), Keep(keep) {
  // Create the file owner-only before SQLite opens it; its journal files take the same mode.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot open message store " + path + ": " + std::strerror(errno) +
                             " (the store is kept)");
  }
  // Closed before SQLite opens the file: on POSIX, closing any descriptor of a file drops the
  // locks the process holds on it.
  close(fd);
  // Before SQLite replays the log (and drops what follows a damaged frame), and before it
  // resets the log's index: a log that would not replay whole stops the start, both kept.
  if (const std::string problem =
          WalProblem(ReadIfThere(path + "-wal"), ReadIfThere(path + "-shm"));
      !problem.empty()) {
    throw std::runtime_error(
        "message store " + path + ": its write-ahead log " + path +
        "-wal does not replay to its "
        "end: " +
        problem +
        "; both files are kept as they are: copy them aside and repair the "
        "store with sqlite3's .recover, or move both aside to start with an empty store");
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so Mutex has to keep threads apart.
  // The create flag is not needed, as the file exists by now.
  if (sqlite3_open_v2(path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still returns a handle, which holds the error text and must be closed.
    const std::string error = StoreFault(Db, path, "cannot open it");
    sqlite3_close(Db);
    Db = nullptr;
    throw std::runtime_error(error);
  }
  try {
    sqlite3_busy_timeout(Db, 5000);
    CheckIntegrity();
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = NORMAL");
    // The tables must exist before the statements below are prepared, or preparing them fails.
    for (const char* sql : kSchema) Exec(sql);
    InsertStatement = Prepare(
        "INSERT INTO messages (received_at, recipient, text, query) VALUES (?1, ?2, ?3, ?4)");
    PruneStatement =
        Prepare("DELETE FROM messages WHERE id IN (SELECT id FROM messages ORDER BY id LIMIT ?1)");
    // The four listing statements number their parameters alike (?1 lower id, ?2 limit, ?3
    // recipient, ?4 upper id), so List can bind them with the same code.
    ListAllStatement = Prepare(
        (std::string(kColumns) + "WHERE id > ?1 AND id < ?4 ORDER BY id DESC LIMIT ?2").c_str());
    ListToStatement = Prepare((std::string(kColumns) +
                               "WHERE recipient = ?3 AND id > ?1 AND id < ?4 ORDER BY id DESC "
                               "LIMIT ?2")
                                  .c_str());
    ListAllForwardStatement =
        Prepare((std::string(kColumns) + "WHERE id > ?1 AND id < ?4 ORDER BY id LIMIT ?2").c_str());
    ListToForwardStatement =
        Prepare((std::string(kColumns) +
                 "WHERE recipient = ?3 AND id > ?1 AND id < ?4 ORDER BY id LIMIT ?2")
                    .c_str());
    GetStatement = Prepare((std::string(kColumns) + "WHERE id = ?1").c_str());
    DeleteStatement = Prepare("DELETE FROM messages");
    CountStatement = Prepare("SELECT count(*) FROM messages");

    BeginStatement = Prepare("BEGIN IMMEDIATE");
    CommitStatement = Prepare("COMMIT");
    RollbackStatement = Prepare("ROLLBACK");
    Stored = CountRows();
    // The limit may be lower than it was when the rows were stored.
    if (Stored > Keep) Prune();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the handles are
    // released here.
    Close();
    throw;
  }
}

TMessageStore::~TMessageStore() { Close(); }

// Statements go first, because sqlite3_close refuses to close a connection that still has some.
// Finalizing null does nothing, so this also works when only part of them was prepared.
void TMessageStore::Close() {
  for (sqlite3_stmt** statement :
       {&InsertStatement, &PruneStatement, &ListAllStatement, &ListToStatement,
        &ListAllForwardStatement, &ListToForwardStatement, &GetStatement, &DeleteStatement,
        &CountStatement, &BeginStatement, &CommitStatement, &RollbackStatement}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  sqlite3_close(Db);
  Db = nullptr;
}

void TMessageStore::CheckIntegrity() const {
  // A store damaged in the middle opens without complaint and fails later, on some reads only;
  // SQLite's quick check reads every page once and says so now. The gateway refuses to start on
  // it rather than serve a store that loses or hides messages. A disk that fails or is full is
  // told apart: the store itself is then most likely whole, and kept.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Db, "PRAGMA quick_check(1)", -1, &statement, nullptr) != SQLITE_OK) {
    const std::string error = StoreFault(Db, Path, "cannot check it");
    sqlite3_finalize(statement);
    throw std::runtime_error(error);
  }
  std::string verdict;
  const int rc = sqlite3_step(statement);
  // The verdict is copied now, since the column's memory goes away with the statement.
  if (rc == SQLITE_ROW) verdict = ColumnText(statement, 0);
  if (rc != SQLITE_ROW) {
    const std::string error = StoreFault(Db, Path, "cannot check it");
    sqlite3_finalize(statement);
    throw std::runtime_error(error);
  }
  sqlite3_finalize(statement);
  if (verdict != "ok") {
    throw std::runtime_error("message store " + Path + " is damaged (SQLite's quick check: " +
                             OneLine(verdict) + "); move it aside (with any " + Path +
                             "-wal beside it) to start with an empty store, or repair it with "
                             "sqlite3's .recover");
  }
}

// For statements that return no rows; a row would count as a failure.
void TMessageStore::Step(sqlite3_stmt* statement, const char* what) {
  TReset reset(statement);
  if (sqlite3_step(statement) != SQLITE_DONE) Fail(what);
}

// Takes no lock itself: Count already holds Mutex, and the constructor runs before other threads
// can know the object.
int64_t TMessageStore::CountRows() const {
  TReset reset(CountStatement);
  if (sqlite3_step(CountStatement) != SQLITE_ROW) Fail("cannot count messages");
  return sqlite3_column_int64(CountStatement, 0);
}

// Call only when Stored is above Keep. With Stored 1003 and Keep 1000 it deletes the 3 lowest ids,
// but a negative LIMIT means no limit in SQLite and would delete every row.
void TMessageStore::Prune() {
  TReset reset(PruneStatement);
  sqlite3_bind_int64(PruneStatement, 1, Stored - Keep);
  if (sqlite3_step(PruneStatement) != SQLITE_DONE) Fail("cannot prune old messages");
  Stored -= sqlite3_changes(Db);
}

void TMessageStore::Fail(const std::string& what) const {
  throw std::runtime_error(StoreFault(Db, Path, what));
}

void TMessageStore::Exec(const char* sql) const {
  sqlite3_stmt* statement = Prepare(sql);
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string("cannot run ") + sql);
}

// The caller owns the statement and must finalize it. The persistent flag tells SQLite that it
// will be kept for long.
sqlite3_stmt* TMessageStore::Prepare(const char* sql) const {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Fail("cannot read its tables");
  }
  return statement;
}

int64_t TMessageStore::Add(const std::string& received_at, const std::string& to,
                           const std::string& text, const std::string& query) {
  std::lock_guard lock(Mutex);
  // The message and the pruning it causes are one transaction: stored whole or not at all.
  Step(BeginStatement, "cannot start storing a message");
  // BEGIN stays outside this block, because when it fails there is no transaction to roll back.
  try {
    int64_t id = 0;
    {
      TReset reset(InsertStatement);
      BindText(InsertStatement, 1, received_at);
      BindText(InsertStatement, 2, to);
      BindText(InsertStatement, 3, text);
      BindText(InsertStatement, 4, query);
      if (sqlite3_step(InsertStatement) != SQLITE_DONE) Fail("cannot store a message");
      // Read while Mutex is held, so another thread's insert cannot replace it.
      id = sqlite3_last_insert_rowid(Db);
    }
    // Saved because Prune changes Stored as well. With Stored and Keep both 100, the count goes to
    // 101 and back to 100; if the commit then fails, the old value 100 is restored, where a plain
    // decrement would leave 99.
    const int64_t before = Stored;
    ++Stored;
    try {
      if (Stored > Keep) Prune();
      Step(CommitStatement, "cannot store a message");
    } catch (...) {
      Stored = before;
      throw;
    }
    return id;
  } catch (...) {
    // Stepped directly and its result ignored, so that a failed rollback does not hide the first
    // error. SQLite may already have rolled back by itself, for example on a full disk.
    sqlite3_step(RollbackStatement);
    sqlite3_reset(RollbackStatement);
    throw;
  }
}

// The order also decides which rows the limit keeps. With ids 1 to 10, SinceId 3 and Limit 2,
// oldest first gives 4 and 5, and newest first gives 10 and 9.
std::vector<TStoredMessage> TMessageStore::List(const TMessageFilter& filter) const {
  std::lock_guard lock(Mutex);
  sqlite3_stmt* statement =
      filter.OldestFirst ? (filter.To.empty() ? ListAllForwardStatement : ListToForwardStatement)
                         : (filter.To.empty() ? ListAllStatement : ListToStatement);
  TReset reset(statement);
  sqlite3_bind_int64(statement, 1, filter.SinceId);
  sqlite3_bind_int(statement, 2, filter.Limit);
  if (!filter.To.empty()) BindText(statement, 3, filter.To);
  // Zero or less means no upper bound, so the largest id value stands in for it.
  sqlite3_bind_int64(statement, 4,
                     filter.BeforeId > 0 ? filter.BeforeId : std::numeric_limits<int64_t>::max());
  std::vector<TStoredMessage> messages;
  int rc = 0;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    messages.push_back(ReadRow(statement, filter.WithContent));
  }
  // The loop also ends on an error; without this check a partial list would pass for a whole one.
  if (rc != SQLITE_DONE) Fail("cannot list messages");
  return messages;
}

std::optional<TStoredMessage> TMessageStore::Get(int64_t id) const {
  std::lock_guard lock(Mutex);
  TReset reset(GetStatement);
  sqlite3_bind_int64(GetStatement, 1, id);
  const int rc = sqlite3_step(GetStatement);
  // The id is the primary key, so one step is enough; the row is copied before the reset.
  if (rc == SQLITE_ROW) return ReadRow(GetStatement);
  if (rc != SQLITE_DONE) Fail("cannot read a message");
  return std::nullopt;
}

int64_t TMessageStore::DeleteAll() {
  std::lock_guard lock(Mutex);
  TReset reset(DeleteStatement);
  if (sqlite3_step(DeleteStatement) != SQLITE_DONE) Fail("cannot delete messages");
  const int64_t deleted = sqlite3_changes64(Db);
  // Set only after the delete succeeded, so a failure leaves the count matching the table. New ids
  // continue above the deleted ones.
  Stored = 0;
  return deleted;
}

// Counts the rows in the table instead of returning Stored.
int64_t TMessageStore::Count() const {
  std::lock_guard lock(Mutex);
  return CountRows();
}

}  // namespace trelvo::gateway
