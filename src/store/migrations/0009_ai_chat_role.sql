-- The role a chat answers in; '' follows the default role of the settings.
ALTER TABLE ai_chats ADD COLUMN persona TEXT NOT NULL DEFAULT '';
