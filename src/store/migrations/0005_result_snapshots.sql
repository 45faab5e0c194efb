-- The kept last result of a query tab.
CREATE TABLE result_snapshots (
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    tab_key    TEXT NOT NULL CHECK (tab_key <> ''),
    saved_at   INTEGER NOT NULL,
    data       TEXT NOT NULL CHECK (json_valid(data)),
    PRIMARY KEY (profile_id, tab_key)
) STRICT;
