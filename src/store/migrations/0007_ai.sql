-- The assistant's chats, their messages and the per-profile rules.
CREATE TABLE ai_chats (
    id         TEXT PRIMARY KEY CHECK (id <> ''),
    profile_id TEXT NOT NULL REFERENCES profiles (id) ON DELETE CASCADE,
    title      TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE INDEX ai_chats_by_profile ON ai_chats (profile_id, updated_at);

CREATE TABLE ai_messages (
    chat_id        TEXT NOT NULL REFERENCES ai_chats (id) ON DELETE CASCADE,
    seq            INTEGER NOT NULL,
    role           TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
    text           TEXT NOT NULL,
    error          TEXT NOT NULL DEFAULT '',
    prompt_version TEXT NOT NULL DEFAULT '',
    created_at     INTEGER NOT NULL,
    PRIMARY KEY (chat_id, seq)
) STRICT;

CREATE TABLE ai_rules (
    profile_id TEXT PRIMARY KEY REFERENCES profiles (id) ON DELETE CASCADE,
    text       TEXT NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;
