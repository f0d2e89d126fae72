/*
 * Describes two tables to the database layer: the holidays themselves, and one marker per fetched
 * scope and year. No foreign key ties them together, so code that replaces or clears one has to
 * keep the other in step itself.
 */
#include "db/registry.h"
#include "model/public_holidays.h"

namespace model {

void register_holiday_tables() {
  // A cache of an outside feed: kept out of undo, the audit log, exports and snapshots.
  db::TableDef h;
  h.name = std::string(table::kPublicHolidays);
  h.type_name = "PublicHoliday";
  // A NULL subdivision counts as distinct from every other NULL in a UNIQUE constraint. Two rows
  // for the same country, year and date are therefore refused when both name the same subdivision,
  // but accepted when both leave it NULL.
  h.ddl =
      "CREATE TABLE public_holidays (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  country_code VARCHAR(2) NOT NULL,\n"
      "  subdivision VARCHAR(10),\n"
      "  year INTEGER NOT NULL,\n"
      "  holiday_date DATE NOT NULL,\n"
      "  local_name VARCHAR(200) NOT NULL,\n"
      "  english_name VARCHAR(200) NOT NULL,\n"
      "  fetched_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "  CONSTRAINT uq_public_holidays_scope_date UNIQUE (country_code, subdivision, year, holiday_date)\n"
      ")";
  h.index_ddl = {"CREATE INDEX IF NOT EXISTS ix_public_holidays_country_code ON public_holidays (country_code)",
                 "CREATE INDEX IF NOT EXISTS ix_public_holidays_holiday_date ON public_holidays (holiday_date)"};
  h.undo = db::UndoClass::Ignored;
  h.audited = false;
  db::register_table(std::move(h));

  db::TableDef f;
  f.name = std::string(table::kHolidayFetches);
  f.type_name = "HolidayFetch";
  // holiday_count can be 0, which records a fetch that found nothing; a year never fetched has no
  // row at all.
  f.ddl =
      "CREATE TABLE holiday_fetches (\n"
      "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
      "  country_code VARCHAR(2) NOT NULL,\n"
      "  subdivision VARCHAR(10),\n"
      "  year INTEGER NOT NULL,\n"
      "  fetched_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "  holiday_count INTEGER NOT NULL DEFAULT 0,\n"
      "  source VARCHAR(32) NOT NULL DEFAULT 'nager.date',\n"
      "  CONSTRAINT uq_holiday_fetch_scope UNIQUE (country_code, subdivision, year)\n"
      ")";
  f.undo = db::UndoClass::Ignored;
  f.audited = false;
  db::register_table(std::move(f));
}

}  // namespace model
