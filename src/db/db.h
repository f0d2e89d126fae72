#pragma once
// The database layer in one include: location and identity, pool and sessions, the table
// registry, change capture for recorders, and schema upkeep. None of these pull in sqlite3.h.
#include "db/change.h"
#include "db/error.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db/session.h"
#include "db/url.h"
#include "db/value.h"
