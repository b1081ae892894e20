// _sqlite3: connections and cursors over the system's SQLite library, the native half of the
// sqlite3 module. Parameters are always bound, never pasted into the text, and one execute
// runs exactly one statement.
#include "internal/core.h"
#include "ext/textarg.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

// A connection owns one database handle, and each cursor made from it holds a reference to it and
// at most one prepared statement. Execution prepares the text, binds the parameters and takes the
// first step at once; fetching then reads the row the statement stands on and steps to the next,
// so a cursor runs one row ahead of its caller. Execute and fetch calls sit between cursor_enter
// and cursor_leave, whose busy marks keep other threads out while a step runs without the
// interpreter lock. SQLite result codes become the exception classes that init_sqlite3 creates.
OV_SOURCE_FILE("ext\\_sqlite3");

namespace {

// Filled in by init_sqlite3, which keeps one reference for each of these globals. error_class
// hands them out borrowed, so its callers must not release them.
OvObject *Error, *DatabaseError, *OperationalError, *IntegrityError, *ProgrammingError;

struct Connection {
    OvObject_HEAD
    sqlite3 *db;
    // The counts nest: a fetch adds one in cursor_enter and one more in step, so this reads 2
    // while SQLite works, whereas a COMMIT adds only the one from step. connection_close refuses
    // any value above 0. It changes only with the interpreter lock held, so a plain int is enough.
    int busy;  // cursor calls and statements under way
};

struct Cursor {
    OvObject_HEAD
    Connection *conn;
    // Owned by the cursor. It is null before the first execute, after the last row and after a
    // failed step or a close, so between calls a statement that is still here stands on a row.
    sqlite3_stmt *stmt;
    bool has_row;  // stmt stands on a row not yet fetched
    bool busy;     // a call of this cursor is under way
};

// Declared ahead because cursor_make needs the type object, while the type tables further down
// need the functions in between.
extern OvTypeObject ConnectionType, CursorType;

// The exception class for an SQLite result code.
OvObject *error_class(int rc)
{
    // An extended result code keeps its primary code in the low byte. A unique-constraint failure,
    // 2067, is 8 * 256 + 19, and the mask leaves 19, SQLITE_CONSTRAINT. Codes not listed, such as
    // SQLITE_BUSY or SQLITE_FULL, fall to OperationalError.
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
        return IntegrityError;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return ProgrammingError;
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return DatabaseError;
    default:
        return OperationalError;
    }
}

void set_error(int rc, const std::string &message)
{
    OvErr_SetString(error_class(rc), message.c_str());
}

bool check_open(Connection *conn)
{
    if (conn->db != nullptr)
        return true;
    OvErr_SetString(ProgrammingError, "Cannot operate on a closed database.");
    return false;
}

// One step of a statement, with the interpreter lock released; the error text is taken
// before the lock is taken back.
int step(Connection *conn, sqlite3_stmt *stmt, std::string &message)
{
    int rc;
    // Counted before the lock is released, so a thread that runs during the step already finds the
    // connection busy and cannot close the handle under it.
    conn->busy++;
    Ov_BEGIN_ALLOW_THREADS
    rc = sqlite3_step(stmt);
    // ROW and DONE are the two normal results. Other codes need their text copied now, since
    // SQLite owns the buffer and a later call on the handle may overwrite it.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        message = sqlite3_errmsg(conn->db);
    Ov_END_ALLOW_THREADS
    conn->busy--;
    return rc;
}

// ---- cursors ----

void cursor_reset(Cursor *cur)
{
    if (cur->stmt != nullptr) {
        sqlite3_finalize(cur->stmt);
        cur->stmt = nullptr;
    }
    cur->has_row = false;
}

// Claims the cursor, and holds its connection open, for one call: a call from another thread
// (or from code the call runs, such as a parameter sequence's own item lookup) while one runs
// is refused, and so is closing the connection.
bool cursor_enter(Cursor *cur)
{
    if (cur->busy) {
        OvErr_SetString(ProgrammingError, "Recursive use of cursors not allowed.");
        return false;
    }
    // Tested after the busy check and before anything is claimed, so a refused call leaves both
    // marks as they were and must not be followed by cursor_leave.
    if (!check_open(cur->conn))
        return false;
    cur->busy = true;
    cur->conn->busy++;
    return true;
}

// Must follow every successful cursor_enter on every path. A missed call would leave the cursor
// refusing all later work and the connection impossible to close.
void cursor_leave(Cursor *cur)
{
    cur->busy = false;
    cur->conn->busy--;
}

Cursor *cursor_make(Connection *conn)
{
    if (!check_open(conn))
        return nullptr;
    Cursor *cur = OvObject_New(Cursor, &CursorType);
    if (cur == nullptr)
        return nullptr;
    // The cursor's own reference keeps the connection object alive even when the caller drops it,
    // as in connect(name).execute(sql). cursor_dealloc gives it back.
    Ov_INCREF(conn);
    cur->conn = conn;
    cur->stmt = nullptr;
    cur->has_row = false;
    cur->busy = false;
    return cur;
}

void cursor_dealloc(OvObject *self)
{
    Cursor *cur = (Cursor *)self;
    // The statement goes first, while the connection is still held; dropping the reference may be
    // what closes the database.
    cursor_reset(cur);
    Ov_XDECREF(cur->conn);
    OvObject_Free(self);
}

// Binds one value at position i, which counts from 1 as SQLite does; the unsupported-type message
// counts from 0, hence its i - 1. The type tests run in order and the first match decides the
// storage class. On failure an exception is set and the caller still owns the statement.
bool bind_one(sqlite3_stmt *stmt, int i, OvObject *value)
{
    int rc;
    if (value == Ov_None) {
        rc = sqlite3_bind_null(stmt, i);
    } else if (OvInt_Check(value)) {
        rc = sqlite3_bind_int64(stmt, i, OvInt_AsLong(value));
    } else if (OvLong_Check(value)) {
        Ov_longlong v = OvLong_AsLongLong(value);
        // -1 is also a valid value, so only a pending exception marks a failure, such as a long
        // that does not fit in 64 bits.
        if (v == -1 && OvErr_Occurred())
            return false;
        rc = sqlite3_bind_int64(stmt, i, v);
    } else if (OvFloat_Check(value)) {
        rc = sqlite3_bind_double(stmt, i, OvFloat_AsDouble(value));
    } else if (OvString_Check(value)) {
        // A str goes in as TEXT with its bytes unchecked, and no branch here binds a BLOB. The
        // explicit length keeps any NUL bytes inside the value.
        rc = sqlite3_bind_text64(stmt, i, OvString_AS_STRING(value),
                                 (sqlite3_uint64)OvString_GET_SIZE(value), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    } else if (OvUnicode_Check(value)) {
        OvObject *bytes = OvUnicode_AsUTF8String(value);
        if (bytes == nullptr)
            return false;
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, which is what allows the
        // temporary bytes to be released right after it.
        rc = sqlite3_bind_text64(stmt, i, OvString_AS_STRING(bytes),
                                 (sqlite3_uint64)OvString_GET_SIZE(bytes), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        Ov_DECREF(bytes);
    } else {
        OvErr_Format(ProgrammingError, "Error binding parameter %d - unsupported type %.80s.",
                     i - 1, Ov_TYPE(value)->tp_name);
        return false;
    }
    if (rc != SQLITE_OK) {
        // The text comes from the code alone, as this function is given no connection to ask for a
        // fuller message.
        set_error(rc, sqlite3_errstr(rc));
        return false;
    }
    return true;
}

bool bind_all(sqlite3_stmt *stmt, OvObject *params)
{
    Ov_ssize_t given = 0;
    OvObject *seq = nullptr;
    if (params != nullptr && params != Ov_None) {
        if (!OvTuple_Check(params) && !OvList_Check(params)) {
            OvErr_SetString(ProgrammingError, "parameters are of unsupported type");
            return false;
        }
        seq = params;
        given = Ov_SIZE(params);
    }
    int wanted = sqlite3_bind_parameter_count(stmt);
    // Missing or None parameters count as 0, so a statement with two placeholders fails here with
    // "uses 2, and there are 0 supplied". Past this test a null seq implies wanted is 0, and the
    // loop never touches it.
    if (given != wanted) {
        OvErr_Format(ProgrammingError,
                     "Incorrect number of bindings supplied. The current statement uses %d, "
                     "and there are %zd supplied.",
                     wanted, given);
        return false;
    }
    for (int i = 0; i < wanted; i++) {
        // Looked up by index, with an own reference held during the bind. Should the list shrink
        // in the meantime, the lookup fails and the error is passed on.
        OvObject *item = OvSequence_GetItem(seq, i);
        if (item == nullptr)
            return false;
        bool ok = bind_one(stmt, i + 1, item);
        Ov_DECREF(item);
        if (!ok)
            return false;
    }
    return true;
}

// Prepares the one statement of `sql`; a second statement after it is refused before
// either runs.
sqlite3_stmt *prepare_one(Connection *conn, const std::string &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    // SQLite takes the length as an int; a longer text must not be cut to a prefix.
    if (sql.size() >= (size_t)INT32_MAX) {
        OvErr_SetString(OvExc_OverflowError, "the query is too long");
        return nullptr;
    }
    // The length counts the closing NUL. The longest text let through, 2147483646 bytes, gives
    // 2147483647, which still fits an int.
    int rc = sqlite3_prepare_v2(conn->db, sql.c_str(), (int)sql.size() + 1, &stmt, &tail);
    if (rc != SQLITE_OK) {
        set_error(rc, sqlite3_errmsg(conn->db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Success with no statement means the text was empty or held only white space and comments.
    if (stmt == nullptr) {
        OvErr_SetString(ProgrammingError, "the query holds no statement");
        return nullptr;
    }
    if (tail != nullptr && *tail != '\0') {
        // Only white space and comments may follow.
        sqlite3_stmt *next = nullptr;
        // Compiling the rest is the test for a second statement: "SELECT 1; -- done" leaves only a
        // comment and yields null, while "SELECT 1; SELECT 2" yields a statement. A rest that does
        // not compile is refused with the same message. Nothing prepared here is ever stepped.
        rc = sqlite3_prepare_v2(conn->db, tail, -1, &next, nullptr);
        if (rc != SQLITE_OK || next != nullptr) {
            sqlite3_finalize(next);
            sqlite3_finalize(stmt);
            OvErr_SetString(ProgrammingError, "You can only execute one statement at a time.");
            return nullptr;
        }
    }
    return stmt;
}

// Steps the cursor's statement on; at the end or on an error the statement is released.
bool cursor_advance(Cursor *cur)
{
    std::string message;
    int rc = step(cur->conn, cur->stmt, message);
    if (rc == SQLITE_ROW) {
        cur->has_row = true;
        return true;
    }
    // Safe for the error report below, because step has already copied the message out. After DONE
    // this also clears has_row, so later fetches return None or an empty list.
    cursor_reset(cur);
    if (rc == SQLITE_DONE)
        return true;
    set_error(rc, message);
    return false;
}

OvObject *cursor_do_execute(Cursor *cur, OvObject *args)
{
    OvObject *sqlobj, *params = nullptr;
    if (!OvArg_ParseTuple(args, "O|O:execute", &sqlobj, &params))
        return nullptr;
    std::string sql;
    // The text is converted before the cursor is claimed, so a bad argument leaves the earlier
    // result in place and needs no cursor_leave.
    if (!ext_text_arg(sqlobj, "query", false, sql) || !cursor_enter(cur))
        return nullptr;
    // The previous statement is released before the new one is prepared, so its remaining rows are
    // gone even when the new text fails.
    cursor_reset(cur);
    bool ok = false;
    sqlite3_stmt *stmt = prepare_one(cur->conn, sql);
    if (stmt != nullptr) {
        if (bind_all(stmt, params)) {
            // Handed to the cursor only once it is fully bound, because cursor_advance steps
            // cur->stmt and releases it on failure. Until then this function must finalize it
            // itself. The step taken here is what makes an INSERT take effect without a fetch.
            cur->stmt = stmt;
            ok = cursor_advance(cur);
        } else {
            sqlite3_finalize(stmt);
        }
    }
    cursor_leave(cur);
    if (!ok)
        return nullptr;
    // execute returns the cursor itself, so calls can be chained. In connection_execute this
    // reference is the one that survives the release of its own.
    Ov_INCREF(cur);
    return (OvObject *)cur;
}

OvObject *cursor_execute(OvObject *self, OvObject *args)
{
    return cursor_do_execute((Cursor *)self, args);
}

// The current row as a tuple: INTEGER as int or long, REAL as float, TEXT as unicode,
// BLOB as str, NULL as None.
OvObject *current_row(sqlite3_stmt *stmt)
{
    int n = sqlite3_column_count(stmt);
    OvObject *row = OvTuple_New(n);
    if (row == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        OvObject *v;
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: {
            sqlite3_int64 x = sqlite3_column_int64(stmt, i);
            // Values that fit 32 bits become int and wider ones long: 2147483647 is still an int,
            // 2147483648 a long.
            v = x >= INT32_MIN && x <= INT32_MAX ? OvInt_FromLong((Ov_long)x)
                                                 : OvLong_FromLongLong(x);
            break;
        }
        case SQLITE_FLOAT:
            v = OvFloat_FromDouble(sqlite3_column_double(stmt, i));
            break;
        case SQLITE_TEXT: {
            const char *text = (const char *)sqlite3_column_text(stmt, i);
            // The column is read before its byte count is asked for, since reading it as text may
            // convert it and change the length. Text that is not valid UTF-8 raises an error.
            v = OvUnicode_DecodeUTF8(text != nullptr ? text : "", sqlite3_column_bytes(stmt, i),
                                     "strict");
            break;
        }
        case SQLITE_BLOB: {
            const void *blob = sqlite3_column_blob(stmt, i);
            // SQLite returns a null pointer for a BLOB of length zero; the substitute gives an
            // empty str.
            v = OvString_FromStringAndSize(blob != nullptr ? (const char *)blob : "",
                                           sqlite3_column_bytes(stmt, i));
            break;
        }
        default:
            Ov_INCREF(Ov_None);
            v = Ov_None;
            break;
        }
        if (v == nullptr) {
            Ov_DECREF(row);
            return nullptr;
        }
        OvTuple_SET_ITEM(row, i, v);
    }
    return row;
}

// The next row, or None (with no error) after the last.
OvObject *fetch_row(Cursor *cur)
{
    if (!cur->has_row) {
        Ov_INCREF(Ov_None);
        return Ov_None;
    }
    // The row is built before the statement moves on, as the column values last only until the
    // next step. If building fails, has_row stays set and the next fetch tries the same row again.
    // With two rows, execute stands on the first, each fetch returns one and steps, the second
    // fetch reaches DONE, and the third gets None.
    OvObject *row = current_row(cur->stmt);
    if (row == nullptr)
        return nullptr;
    cur->has_row = false;
    if (!cursor_advance(cur)) {
        Ov_DECREF(row);
        return nullptr;
    }
    return row;
}

OvObject *cursor_fetchone(OvObject *self, OvObject *)
{
    Cursor *cur = (Cursor *)self;
    if (!cursor_enter(cur))
        return nullptr;
    OvObject *row = fetch_row(cur);
    cursor_leave(cur);
    return row;
}

OvObject *cursor_fetchall(OvObject *self, OvObject *)
{
    Cursor *cur = (Cursor *)self;
    if (!cursor_enter(cur))
        return nullptr;
    OvObject *rows = OvList_New(0);
    // The cursor stays claimed for the whole loop, so rows cannot be split between two threads. An
    // error discards the rows collected so far, and the null list is returned with the exception
    // set.
    while (rows != nullptr && cur->has_row) {
        OvObject *row = fetch_row(cur);
        if (row == nullptr || OvList_Append(rows, row) < 0) {
            Ov_XDECREF(row);
            Ov_CLEAR(rows);
            break;
        }
        Ov_DECREF(row);
    }
    cursor_leave(cur);
    return rows;
}

OvObject *cursor_close(OvObject *self, OvObject *)
{
    Cursor *cur = (Cursor *)self;
    if (cur->busy) {
        OvErr_SetString(ProgrammingError, "Recursive use of cursors not allowed.");
        return nullptr;
    }
    // There is no check for an open connection, so a cursor can release its statement after its
    // connection was closed. The cursor remains usable: a later execute prepares a new statement.
    cursor_reset(cur);
    Ov_RETURN_NONE;
}

OvMethodDef cursor_methods[] = {
    {"execute", cursor_execute, METH_VARARGS,
     "execute(sql[, parameters]) -> cursor\n\nRuns one statement with its parameters bound."},
    {"fetchone", cursor_fetchone, METH_NOARGS, "fetchone() -> the next row as a tuple, or None"},
    {"fetchall", cursor_fetchall, METH_NOARGS, "fetchall() -> a list of the remaining rows"},
    {"close", cursor_close, METH_NOARGS, "close() -> None; releases the statement"},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject CursorType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "sqlite3.Cursor",
    .tp_basicsize = sizeof(Cursor),
    .tp_itemsize = 0,
    .tp_dealloc = cursor_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "SQLite cursor",
    .tp_methods = cursor_methods,
};

// ---- connections ----

void connection_dealloc(OvObject *self)
{
    Connection *conn = (Connection *)self;
    // Each cursor holds a reference to its connection, so this runs only after all of them have
    // let go. The handle is null when close was called before.
    if (conn->db != nullptr)
        sqlite3_close_v2(conn->db);
    OvObject_Free(self);
}

OvObject *connection_cursor(OvObject *self, OvObject *)
{
    return (OvObject *)cursor_make((Connection *)self);
}

OvObject *connection_execute(OvObject *self, OvObject *args)
{
    Cursor *cur = cursor_make((Connection *)self);
    if (cur == nullptr)
        return nullptr;
    OvObject *result = cursor_do_execute(cur, args);
    Ov_DECREF(cur);
    return result;
}

OvObject *connection_commit(OvObject *self, OvObject *)
{
    Connection *conn = (Connection *)self;
    if (!check_open(conn))
        return nullptr;
    // Autocommit is on outside a transaction, where COMMIT would be an error, so commit then does
    // nothing. Nothing here opens a transaction by itself; an executed statement such as BEGIN has
    // to.
    if (!sqlite3_get_autocommit(conn->db)) {
        sqlite3_stmt *stmt = prepare_one(conn, "COMMIT");
        if (stmt == nullptr)
            return nullptr;
        std::string message;
        int rc = step(conn, stmt, message);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            set_error(rc, message);
            return nullptr;
        }
    }
    Ov_RETURN_NONE;
}

OvObject *connection_close(OvObject *self, OvObject *)
{
    Connection *conn = (Connection *)self;
    if (conn->busy > 0) {
        OvErr_SetString(ProgrammingError, "Cannot close the database while a statement runs.");
        return nullptr;
    }
    if (conn->db != nullptr) {
        // Statements of cursors still alive keep the handle until they are released.
        sqlite3_close_v2(conn->db);
        // The null marks the connection closed for check_open and makes a second close do nothing.
        conn->db = nullptr;
    }
    Ov_RETURN_NONE;
}

OvMethodDef connection_methods[] = {
    {"cursor", connection_cursor, METH_NOARGS, "cursor() -> a new cursor"},
    {"execute", connection_execute, METH_VARARGS,
     "execute(sql[, parameters]) -> cursor\n\nRuns one statement on a new cursor."},
    {"commit", connection_commit, METH_NOARGS, "commit() -> None; ends an open transaction"},
    {"close", connection_close, METH_NOARGS, "close() -> None"},
    {nullptr, nullptr, 0, nullptr},
};

OvTypeObject ConnectionType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "sqlite3.Connection",
    .tp_basicsize = sizeof(Connection),
    .tp_itemsize = 0,
    .tp_dealloc = connection_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "SQLite database connection",
    .tp_methods = connection_methods,
};

OvObject *module_connect(OvObject *, OvObject *args)
{
    OvObject *nameobj;
    if (!OvArg_ParseTuple(args, "O:connect", &nameobj))
        return nullptr;
    std::string name;
    // The path flag turns backslashes into slashes, so "data\app.db" opens data/app.db.
    if (!ext_text_arg(nameobj, "database", true, name))
        return nullptr;
    sqlite3 *db = nullptr;
    int rc;
    std::string message;
    Ov_BEGIN_ALLOW_THREADS
    rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK)
        message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    Ov_END_ALLOW_THREADS
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must be closed too;
        // closing null does nothing. The message was copied beforehand.
        sqlite3_close_v2(db);
        set_error(rc, message);
        return nullptr;
    }
    Connection *conn = OvObject_New(Connection, &ConnectionType);
    if (conn == nullptr) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    conn->db = db;
    conn->busy = 0;
    return (OvObject *)conn;
}

OvMethodDef module_methods[] = {
    {"connect", module_connect, METH_VARARGS,
     "connect(database) -> connection\n\nOpens (or creates) a database file; ':memory:' "
     "is a database in memory."},
    {nullptr, nullptr, 0, nullptr},
};

bool add_error(OvObject *m, const char *name, OvObject *base, OvObject **out)
{
    std::string full = std::string("sqlite3.") + name;
    *out = OvErr_NewException(full.c_str(), base, nullptr);
    if (*out == nullptr)
        return false;
    // One reference stays with the global and this second one is for the module.
    Ov_INCREF(*out);
    return OvModule_AddObject(m, name, *out) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void init_sqlite3(void)
{
    if (OvType_Ready(&ConnectionType) < 0 || OvType_Ready(&CursorType) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_sqlite3", module_methods, "SQLite databases", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // The order matters: each call reads its base class from a global that an earlier call filled
    // in. The first failure stops the chain with its exception set.
    if (!add_error(m, "Error", OvExc_StandardError, &Error) ||
        !add_error(m, "DatabaseError", Error, &DatabaseError) ||
        !add_error(m, "OperationalError", DatabaseError, &OperationalError) ||
        !add_error(m, "IntegrityError", DatabaseError, &IntegrityError) ||
        !add_error(m, "ProgrammingError", DatabaseError, &ProgrammingError))
        return;
    Ov_INCREF(&ConnectionType);
    OvModule_AddObject(m, "Connection", (OvObject *)&ConnectionType);
    Ov_INCREF(&CursorType);
    OvModule_AddObject(m, "Cursor", (OvObject *)&CursorType);
    OvModule_AddStringConstant(m, "sqlite_version", sqlite3_libversion());
}
