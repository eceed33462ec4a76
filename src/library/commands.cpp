// The library's four commands. Each runs on the blocking pool with a connection of its own,
// kept for a later command when it succeeded (LibraryLease).
#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/json_values.hpp"
#include "lib/dates.hpp"
#include "library/commands.hpp"
#include "library/library.hpp"

namespace quenwick_lib {

namespace {

using namespace library;

struct IndexArgs {
  LibraryJob job;
};
QW_RECORD(IndexArgs, job)

struct RemoveArgs {
  std::string job_file;
};
QW_RECORD(RemoveArgs, job_file)

struct SearchArgs {
  LibraryQuery query;
};
QW_RECORD(SearchArgs, query)

}  // namespace

void register_library_commands(CommandTable& t) {
  t.add<IndexArgs>("library_index_job", [](IndexArgs a, CallContext& ctx) -> CommandResult {
    // The pool's lambda takes a by reference, and the command's result is the lambda's own, so a
    // has to outlive the work on the pool.
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto db = lease_library();
      if (!db) return std::unexpected(db.error());
      // now_iso() is read when the pool runs the job, so time spent queueing is not hidden in the
      // stamp.
      auto count = index_job(**db, a.job, now_iso());
      if (!count) return std::unexpected(count.error());
      // Has to stay below the error check: an early return leaves the lease without keep(), so a
      // connection whose work failed isn't passed to a later command.
      db->keep();
      return Json(*count);
    });
  });
  t.add<RemoveArgs>("library_remove_job", [](RemoveArgs a, CallContext& ctx) -> CommandResult {
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto db = lease_library();
      if (!db) return std::unexpected(db.error());
      if (auto s = remove_job(**db, a.job_file); !s) return std::unexpected(s.error());
      db->keep();
      // Removal has nothing to report, so success is null and a failure travels as the error text.
      return Json(nullptr);
    });
  });
  t.add<SearchArgs>("library_search", [](SearchArgs a, CallContext& ctx) -> CommandResult {
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto db = lease_library();
      if (!db) return std::unexpected(db.error());
      auto hits = search(**db, a.query);
      if (!hits) return std::unexpected(hits.error());
      db->keep();
      return quenwick_json::write(*hits);
    });
  });
  // Added without an argument record: the handler gets the raw Json and ignores it, so whatever
  // the page passes makes no difference.
  t.add("library_jobs", [](const Json&, CallContext& ctx) -> CommandResult {
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto db = lease_library();
      if (!db) return std::unexpected(db.error());
      auto rows = jobs(**db);
      if (!rows) return std::unexpected(rows.error());
      db->keep();
      return quenwick_json::write(*rows);
    });
  });
}

}  // namespace quenwick_lib
