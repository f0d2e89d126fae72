#include <string>
#include <utility>
#include <vector>

#include "db/migrations.h"
#include "db/registry.h"
#include "model/notes.h"

namespace model {

namespace {

std::string index(std::string_view table, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS ix_" + std::string(table) + "_" + std::string(column) + " ON " +
         std::string(table) + " (" + std::string(column) + ")";
}

}  // namespace

void register_note_tables() {
  // The byte store first: attachment rows refer to it by digest.
  db::TableDef blobs;
  blobs.name = std::string(table::kNoteAttachmentBlobs);
  blobs.type_name = "NoteAttachmentBlob";
  blobs.ddl =
      "CREATE TABLE note_attachment_blobs (\n"
      "  sha256 VARCHAR(64) NOT NULL PRIMARY KEY,\n"
      "  byte_size INTEGER NOT NULL,\n"
      "  created_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),\n"
      "  data BLOB NOT NULL\n"
      ")";
  // The bytes come last: a zero-filled value at the end of a row is laid out on its pages without
  // being built in memory first, and the file is then written into them in place.
  // Neither undone nor audited: change capture drops these rows before copying any bytes.
  blobs.undo = db::UndoClass::Ignored;
  blobs.audited = false;
  db::register_table(std::move(blobs));

  db::TableDef notes;
  notes.name = std::string(table::kProjectNotes);
  notes.type_name = "ProjectNote";
  notes.ddl =
      "CREATE TABLE project_notes (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  project_id INTEGER NOT NULL REFERENCES projects (id) ON DELETE CASCADE,\n"
      "  epic_id INTEGER REFERENCES epics (id) ON DELETE SET NULL,\n"
      "  task_id INTEGER REFERENCES tasks (id) ON DELETE SET NULL,\n"
      "  category VARCHAR(20) NOT NULL DEFAULT 'general',\n"
      "  title VARCHAR(200) NOT NULL,\n"
      "  note_date DATE NOT NULL,\n"
      "  body_markdown TEXT,\n"
      "  mentions_json TEXT,\n"
      "  risk_state VARCHAR(10),\n"
      "  impact_date DATE,\n"
      "  estimated_cost FLOAT,\n"
      "  created_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),\n"
      "  updated_at DATETIME,\n"
      "  CONSTRAINT ck_project_notes_single_link CHECK (epic_id IS NULL OR task_id IS NULL)\n"
      ")";
  notes.index_ddl = {index(table::kProjectNotes, "project_id"), index(table::kProjectNotes, "epic_id"),
                     index(table::kProjectNotes, "task_id")};
  notes.undo = db::UndoClass::Tracked;
  notes.audited = true;
  notes.label_column = "title";
  db::register_table(std::move(notes));

  db::TableDef attachments;
  attachments.name = std::string(table::kNoteAttachments);
  attachments.type_name = "NoteAttachment";
  // The digest's foreign key means no attachment row can ever point at missing bytes: a release
  // that raced an attach fails instead of leaving a dangling row.
  attachments.ddl =
      "CREATE TABLE note_attachments (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  note_id INTEGER NOT NULL REFERENCES project_notes (id) ON DELETE CASCADE,\n"
      "  filename VARCHAR(200) NOT NULL,\n"
      "  content_type VARCHAR(100) NOT NULL,\n"
      "  byte_size INTEGER NOT NULL,\n"
      "  sha256 VARCHAR(64) NOT NULL REFERENCES note_attachment_blobs (sha256),\n"
      "  created_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now'))\n"
      ")";
  attachments.index_ddl = {index(table::kNoteAttachments, "note_id"), index(table::kNoteAttachments, "sha256")};
  // Audited, never undone: undoing a note edit leaves its files as saved.
  attachments.undo = db::UndoClass::Ignored;
  attachments.audited = true;
  attachments.label_column = "filename";
  db::register_table(std::move(attachments));
}

void register_note_upkeep() {
  db::ColumnAddition mentions;
  mentions.order = "i";
  mentions.tables = {std::string(table::kProjectNotes)};
  mentions.columns = {{"mentions_json", "ALTER TABLE project_notes ADD COLUMN mentions_json TEXT"}};
  mentions.skip_missing_table = true;
  db::register_column_addition(std::move(mentions));

  db::ColumnAddition risk;
  risk.order = "j";
  risk.tables = {std::string(table::kProjectNotes)};
  risk.columns = {{"risk_state", "ALTER TABLE project_notes ADD COLUMN risk_state VARCHAR(10)"},
                  {"impact_date", "ALTER TABLE project_notes ADD COLUMN impact_date DATE"},
                  {"estimated_cost", "ALTER TABLE project_notes ADD COLUMN estimated_cost FLOAT"}};
  // Risk notes written before states existed count as active.
  risk.post_statements = {"UPDATE project_notes SET risk_state = 'active' WHERE category = 'risk' AND risk_state IS NULL"};
  risk.skip_missing_table = true;
  db::register_column_addition(std::move(risk));
}

}  // namespace model
