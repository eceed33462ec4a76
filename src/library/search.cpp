#include <algorithm>
#include <any>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "library/library.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::library {

namespace {

using platform::code_point_at;
using platform::is_alphanumeric;
using platform::is_white_space;

constexpr std::int64_t kDefaultLimit = 500;
constexpr std::int64_t kMostHits = 2000;

std::int64_t hit_limit(std::int64_t asked) {
  if (asked < 1) return kDefaultLimit;
  return std::min(asked, kMostHits);
}

// The characters of `text` that `keep` accepts.
template <class Keep>
std::string kept(std::string_view text, Keep keep) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point_at(text, i);
    if (keep(cp.value)) out.append(text.substr(i, cp.length));
    i += cp.length;
  }
  return out;
}

// A filter's text as a LIKE pattern that finds it anywhere in a value: its own "%", "_" and "\"
// escaped, so they match themselves (the statements say ESCAPE '\').
std::string contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

bool has_alphanumeric(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point_at(text, i);
    if (is_alphanumeric(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

// The runs of letters and digits in `text`, joined by single blanks: a word as the full-text
// tokenizer cuts it ("IMG_0050.JPG" is img, 0050 and jpg), so a file name typed as it is shown
// finds the file.
std::string word_tokens(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point_at(text, i);
    if (is_alphanumeric(cp.value)) {
      if (!in_run && !out.empty()) out += ' ';
      out.append(text.substr(i, cp.length));
      in_run = true;
    } else {
      in_run = false;
    }
    i += cp.length;
  }
  return out;
}

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    auto cp = code_point_at(text, i);
    if (!is_white_space(cp.value)) break;
    i += cp.length;
  }
  return i;
}

}  // namespace

std::string fts_query(std::string_view input) {
  std::string_view text = platform::trim_white_space(input);
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      std::size_t close = text.find('"', i + 1);
      std::string_view phrase = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      std::string keep = kept(phrase, [](char32_t c) { return is_alphanumeric(c) || is_white_space(c) || c == '\'' || c == '-'; });
      // A phrase of blanks, apostrophes and hyphens alone would be a phrase of no words,
      // which matches nothing and so would empty the whole search: it adds no term.
      if (has_alphanumeric(keep)) terms.push_back(fmt::format("\"{}\"", platform::trim_white_space(keep)));
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      std::size_t end = i;
      while (end < text.size()) {
        auto cp = code_point_at(text, end);
        if (is_white_space(cp.value)) break;
        end += cp.length;
      }
      // A bare word of several tokens is the phrase of them, its last one a prefix.
      std::string word = word_tokens(text.substr(i, end - i));
      if (!word.empty()) terms.push_back(fmt::format("\"{}\"*", word));
      i = end;
    }
    i = skip_white_space(text, i);
  }
  std::string out;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (k) out += " AND ";
    out += terms[k];
  }
  return out;
}

namespace {

constexpr const char* kSelectHit =
    "SELECT j.job_file, j.name, j.client, f.path, f.file_name, f.volume, f.kind, f.day, f.place, f.camera, f.stars, "
    "f.keywords, f.caption, f.preview ";

// A value bound to a statement, text or integer.
struct Value {
  std::string text;
  std::optional<std::int64_t> integer;
};

Status bind_values(Statement& stmt, const std::vector<Value>& values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int index = static_cast<int>(k + 1);
    auto s = values[k].integer ? stmt.bind(index, *values[k].integer) : stmt.bind(index, std::string_view(values[k].text));
    if (!s) return s;
  }
  return {};
}

Status read_hits(Statement& stmt, std::vector<LibraryHit>& hits) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    hits.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5), stmt.text(6), stmt.text(7),
                    stmt.text(8), stmt.text(9), stmt.integer(10), stmt.text(11), stmt.text(12), stmt.text(13)});
  }
}

std::string where(const std::vector<std::string>& conditions) {
  std::string out;
  for (std::size_t k = 0; k < conditions.size(); ++k) out += (k ? " AND " : " WHERE ") + conditions[k];
  return out;
}

// The files the words match, in row id order, no more than `most` of them.
std::expected<std::vector<std::int64_t>, std::string> matching_ids(Connection& db, const std::string& match, std::int64_t most) {
  auto stmt = db.prepare(fmt::format("SELECT rowid FROM files_text WHERE files_text MATCH ?1 LIMIT {}", most));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto s = stmt->bind(1, match); !s) return std::unexpected(s.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stmt->integer(0));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A search reads one state of the library from its first statement to its last, even when a
// job is indexed meanwhile.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& db) : db_(db) {}
  ~ReadTransaction() {
    if (began_ && db_.in_transaction()) (void)db_.exec("ROLLBACK");
  }
  Status begin() {
    if (db_.in_transaction()) return {};  // the caller's own transaction already holds one
    began_ = true;
    return db_.exec("BEGIN DEFERRED");
  }
  // True when the search reads in a transaction of its own, which sees only committed states.
  bool own() const { return began_; }

 private:
  Connection& db_;
  bool began_ = false;
};

struct JobSpan {
  std::string name, client;
  std::int64_t first = 0, last = 0;
};

// The row ids that each job's files hold, jobs in name order, and whether no two jobs' spans
// overlap, so that a row id within a job's span can only be a file of that job (or of none).
// Jobs are indexed one at a time, each in one transaction, so they stand apart unless row ids
// ran out and SQLite chose them at random.
struct JobSpans {
  std::int64_t data_version = 0, changes = 0;  // the state of the library they were read in
  std::vector<JobSpan> spans;
  bool apart = true;
};

// The job spans of the state the read transaction sees. Reading them takes two index
// look-ups a job, so a connection keeps the last ones it read: they hold while no other
// connection has committed since (PRAGMA data_version) and this one has changed no row. Only
// a search in a read transaction of its own keeps or takes them, as it sees only committed
// states; one within the caller's transaction might see rows that are later rolled back.
std::expected<std::shared_ptr<const JobSpans>, std::string> job_spans(Connection& db, bool keep) {
  auto version = db.prepare("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  auto row = version->step();
  if (!row) return std::unexpected(row.error());
  const std::int64_t data_version = version->integer(0), changes = db.total_changes();
  if (keep)
    if (auto* kept = std::any_cast<std::shared_ptr<const JobSpans>>(&db.kept());
        kept && (*kept)->data_version == data_version && (*kept)->changes == changes)
      return *kept;
  auto stmt = db.prepare(
      "SELECT j.name, j.client, (SELECT MIN(id) FROM files WHERE job_id = j.id), (SELECT MAX(id) FROM files WHERE job_id = j.id) "
      "FROM jobs j ORDER BY j.name");
  if (!stmt) return std::unexpected(stmt.error());
  auto read = std::make_shared<JobSpans>();
  read->data_version = data_version;
  read->changes = changes;
  for (;;) {
    auto next = stmt->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    if (stmt->is_null(2)) continue;  // a job without files
    read->spans.push_back({stmt->text(0), stmt->text(1), stmt->integer(2), stmt->integer(3)});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> by_first;
  for (const auto& span : read->spans) by_first.emplace_back(span.first, span.last);
  std::sort(by_first.begin(), by_first.end());
  for (std::size_t k = 1; k < by_first.size(); ++k)
    if (by_first[k].first <= by_first[k - 1].second) read->apart = false;
  std::shared_ptr<const JobSpans> spans = std::move(read);
  if (keep) db.kept() = spans;
  return spans;
}

// True when the names of cameras or places (`kind`) that the jobs' files hold are all known
// (every job has its list, see job_values in library.cpp) and none of them is LIKE `pattern`:
// then no file passes that filter.
std::expected<bool, std::string> no_file_has(Connection& db, const std::string& kind, const std::string& pattern) {
  auto stmt = db.prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM jobs j WHERE NOT EXISTS (SELECT 1 FROM job_values v WHERE v.job_id = j.id)) "
      "AND NOT EXISTS (SELECT 1 FROM job_values WHERE kind = ?1 AND value LIKE ?2 ESCAPE '\\')");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto s = stmt->bind(1, kind); !s) return std::unexpected(s.error());
  if (auto s = stmt->bind(2, pattern); !s) return std::unexpected(s.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row && stmt->integer(0) != 0;
}

// Words that match this many files or more are looked up job by job (see search).
constexpr std::int64_t kManyMatches = 5000;

}  // namespace

std::expected<std::vector<LibraryHit>, std::string> search(Connection& db, const LibraryQuery& q) {
  const std::string match = fts_query(q.text);
  const std::int64_t limit = hit_limit(q.limit);

  // The filters, each with the next parameter number; their values are bound, never written
  // in. The full-text condition, when there are words, is ?1.
  std::vector<std::string> conditions;
  std::vector<Value> values;
  auto next = [&] { return values.size() + 1; };
  std::vector<std::pair<std::string, std::string>> named;  // camera and place patterns
  if (!match.empty()) values.push_back({match, {}});
  if (auto client = platform::trim_white_space(q.client); !client.empty()) {
    conditions.push_back(fmt::format("j.client = ?{}", next()));
    values.push_back({std::string(client), {}});
  }
  if (auto place = platform::trim_white_space(q.place); !place.empty()) {
    auto n = next();
    conditions.push_back(fmt::format(
        "(f.place LIKE ?{0} ESCAPE '\\' OR f.estate LIKE ?{0} ESCAPE '\\' OR f.town LIKE ?{0} ESCAPE '\\' OR "
        "f.country LIKE ?{0} ESCAPE '\\')",
        n));
    values.push_back({contains_pattern(place), {}});
    named.push_back({"place", values.back().text});
  }
  if (auto camera = platform::trim_white_space(q.camera); !camera.empty()) {
    conditions.push_back(fmt::format("f.camera LIKE ?{} ESCAPE '\\'", next()));
    values.push_back({contains_pattern(camera), {}});
    named.push_back({"camera", values.back().text});
  }
  if (q.min_stars > 0) {
    conditions.push_back(fmt::format("f.stars >= ?{}", next()));
    values.push_back({{}, q.min_stars});
  }
  if (!q.from.empty()) {
    conditions.push_back(fmt::format("f.day >= ?{}", next()));
    values.push_back({q.from, {}});
  }
  if (!q.to.empty()) {
    conditions.push_back(fmt::format("f.day <> '' AND f.day <= ?{}", next()));
    values.push_back({q.to, {}});
  }
  // Files that sort alike (same job name, day and file name) come in the order they were
  // indexed, whichever way the rows are found.
  const std::string order = " ORDER BY j.name, f.day, f.file_name, f.id";

  ReadTransaction read(db);
  if (auto s = read.begin(); !s) return std::unexpected(s.error());
  for (const auto& [kind, pattern] : named) {
    auto none = no_file_has(db, kind, pattern);
    if (!none) return std::unexpected(none.error());
    if (*none) return std::vector<LibraryHit>{};
  }
  std::vector<std::int64_t> ids;
  if (!match.empty()) {
    auto found = matching_ids(db, match, kManyMatches);
    if (!found) return std::unexpected(found.error());
    ids = std::move(*found);
  }
  const bool many = static_cast<std::int64_t>(ids.size()) >= kManyMatches;

  std::vector<LibraryHit> hits;
  hits.reserve(static_cast<std::size_t>(match.empty() ? limit : std::min(limit, static_cast<std::int64_t>(ids.size()))));
  if (!match.empty() && !many) {
    auto kept_spans = job_spans(db, read.own());
    if (!kept_spans) return std::unexpected(kept_spans.error());
    const std::vector<JobSpan>* spans = &(*kept_spans)->spans;
    const std::string_view client = platform::trim_white_space(q.client);
    if ((*kept_spans)->apart) {
      // A few thousand files at most. Looking each one up to sort them all and keep a few
      // hundred would take most of the time: instead the jobs come in name order, each name
      // with the matching files within its jobs' row ids, until the limit is reached. Only
      // the files of the names read are looked up.
      //
      // The files come by row id straight from the list, each with its job, and are put in
      // order here: the engine would build two temporary tables a name for this (one for the
      // list, one to sort), which cost more than the rows themselves. The order is the
      // statement's own (day, then file name, compared byte by byte as SQLite does, then row
      // id: the list's order, kept by the stable sort).
      const int ids_index = static_cast<int>(values.size() + 1), name_index = ids_index + 1;
      conditions.insert(conditions.begin(), fmt::format("j.name = ?{}", name_index));
      auto stmt = db.prepare(std::string(kSelectHit) +
                             fmt::format("FROM json_each(?{}) l CROSS JOIN files f ON f.id = l.value CROSS JOIN jobs j ON j.id = f.job_id",
                                         ids_index) +
                             where(conditions));
      if (!stmt) return std::unexpected(stmt.error());
      std::string list;
      std::vector<LibraryHit> batch;
      std::vector<const JobSpan*> of_name;
      for (std::size_t k = 0; k < spans->size() && static_cast<std::int64_t>(hits.size()) < limit;) {
        const std::string& name = (*spans)[k].name;
        of_name.clear();
        for (; k < spans->size() && (*spans)[k].name == name; ++k)
          if (client.empty() || (*spans)[k].client == client) of_name.push_back(&(*spans)[k]);
        // The jobs of one name by their row ids, so that the list is in row id order.
        std::sort(of_name.begin(), of_name.end(), [](const JobSpan* a, const JobSpan* b) { return a->first < b->first; });
        list.clear();
        for (const JobSpan* span : of_name) {
          auto from = std::lower_bound(ids.begin(), ids.end(), span->first);
          auto to = std::upper_bound(from, ids.end(), span->last);
          for (auto it = from; it != to; ++it) fmt::format_to(std::back_inserter(list), "{}{}", list.empty() ? '[' : ',', *it);
        }
        if (list.empty()) continue;
        list += "]";
        stmt->reset();
        if (auto s = bind_values(*stmt, values); !s) return std::unexpected(s.error());
        if (auto s = stmt->bind(ids_index, std::string_view(list)); !s) return std::unexpected(s.error());
        if (auto s = stmt->bind(name_index, std::string_view(name)); !s) return std::unexpected(s.error());
        batch.clear();
        if (auto s = read_hits(*stmt, batch); !s) return std::unexpected(s.error());
        std::stable_sort(batch.begin(), batch.end(), [](const LibraryHit& a, const LibraryHit& b) {
          if (int c = a.day.compare(b.day); c != 0) return c < 0;
          return a.file_name < b.file_name;
        });
        const auto room = static_cast<std::size_t>(limit) - hits.size();
        if (batch.size() > room) batch.resize(room);
        std::move(batch.begin(), batch.end(), std::back_inserter(hits));
      }
      return hits;
    }
  }
  if (match.empty() || !many) {
    // One statement. Without words, walking the jobs in name order (jobs_name) and each
    // job's files lets the limit end the walk early, where the other order would sort every
    // file of the library.
    std::string sql = kSelectHit;
    if (match.empty()) {
      sql += "FROM jobs j CROSS JOIN files f ON j.id = f.job_id";
    } else {
      sql += "FROM files f JOIN jobs j ON j.id = f.job_id";
      conditions.insert(conditions.begin(), "f.id IN (SELECT rowid FROM files_text WHERE files_text MATCH ?1)");
    }
    sql += where(conditions) + order + fmt::format(" LIMIT {}", limit);
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = bind_values(*stmt, values); !s) return std::unexpected(s.error());
    if (auto s = read_hits(*stmt, hits); !s) return std::unexpected(s.error());
    return hits;
  }

  // Words that match a good part of the library: sorting every matching file to keep the
  // first few hundred would take long. The same rows come job name by job name instead, in
  // name order, until the limit is reached. Each name's files are looked up in the full-text
  // index only within the row ids that the jobs of that name hold, which the index answers
  // without reading the rest of its lists.
  const int limit_index = static_cast<int>(values.size() + 1), name_index = limit_index + 1;
  const auto name = fmt::format("?{}", name_index);
  conditions.insert(conditions.begin(),
                    fmt::format("j.name = {0} AND f.id IN (SELECT rowid FROM files_text WHERE files_text MATCH ?1 AND rowid BETWEEN "
                                "(SELECT MIN((SELECT MIN(id) FROM files WHERE job_id = n.id)) FROM jobs n WHERE n.name = {0}) AND "
                                "(SELECT MAX((SELECT MAX(id) FROM files WHERE job_id = n.id)) FROM jobs n WHERE n.name = {0}))",
                                name));
  auto names = db.prepare("SELECT DISTINCT name FROM jobs ORDER BY name");
  if (!names) return std::unexpected(names.error());
  auto stmt = db.prepare(std::string(kSelectHit) + "FROM jobs j CROSS JOIN files f ON j.id = f.job_id" + where(conditions) + order +
                         " LIMIT ?" + std::to_string(limit_index));
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = names->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || static_cast<std::int64_t>(hits.size()) >= limit) break;
    stmt->reset();
    if (auto s = bind_values(*stmt, values); !s) return std::unexpected(s.error());
    if (auto s = stmt->bind(limit_index, limit - static_cast<std::int64_t>(hits.size())); !s)
      return std::unexpected(s.error());
    if (auto s = stmt->bind(name_index, std::string_view(names->text(0))); !s)
      return std::unexpected(s.error());
    if (auto s = read_hits(*stmt, hits); !s) return std::unexpected(s.error());
  }
  return hits;
}

std::expected<std::vector<LibraryJobRow>, std::string> jobs(Connection& db) {
  auto stmt = db.prepare(
      "SELECT j.job_file, j.name, j.client, (SELECT COUNT(*) FROM files f WHERE f.job_id = j.id), j.indexed_at "
      "FROM jobs j ORDER BY j.name");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<LibraryJobRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->integer(3), stmt->text(4)});
  }
  return rows;
}

}  // namespace quenwick_lib::library
