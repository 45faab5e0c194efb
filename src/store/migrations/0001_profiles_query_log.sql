-- Saved connection profiles (without secrets) and the query log with its
-- trigram full-text index over the statement text.
CREATE TABLE profiles (
    id         TEXT PRIMARY KEY,
    data       TEXT NOT NULL CHECK (json_valid(data)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE TABLE query_log (
    id            INTEGER PRIMARY KEY,
    at            INTEGER NOT NULL,
    connection_id TEXT NOT NULL,
    database_name TEXT NOT NULL DEFAULT '',
    source        TEXT NOT NULL,
    sql           TEXT NOT NULL,
    args          TEXT CHECK (args IS NULL OR json_valid(args)),
    duration_ns   INTEGER NOT NULL,
    row_count     INTEGER NOT NULL,
    status        TEXT NOT NULL,
    error         TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX query_log_connection ON query_log (connection_id, id);

CREATE VIRTUAL TABLE query_log_fts USING fts5 (
    sql,
    content = 'query_log',
    content_rowid = 'id',
    tokenize = 'trigram',
    detail = 'none'
);

CREATE TRIGGER query_log_insert AFTER INSERT ON query_log BEGIN
    INSERT INTO query_log_fts (rowid, sql) VALUES (new.id, new.sql);
END;

CREATE TRIGGER query_log_delete AFTER DELETE ON query_log BEGIN
    INSERT INTO query_log_fts (query_log_fts, rowid, sql) VALUES ('delete', old.id, old.sql);
END;

CREATE TRIGGER query_log_no_update BEFORE UPDATE ON query_log BEGIN
    SELECT RAISE(ABORT, 'query_log entries are never changed');
END;
