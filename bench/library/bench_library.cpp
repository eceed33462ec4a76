// bench_library: the library of jobs against the plain way to search the same jobs, in one run:
// `grep -rliF` of the same words over the jobs written as JSON files. Quenwick indexes the
// jobs and answers each search through its commands, every call timed from the command's
// start to its answer (a connection taken, or the library opened and its schema script run,
// the query, the answer turned into JSON).
//
//   bench_library [--dir FOLDER] [--jobs N] [--files N] [--again]
//
// --again searches the library and jobs that an earlier run with the same FOLDER and numbers
// left there, without indexing them from empty.
// FOLDER (default: a new folder in the temporary folder) gets the support folder with
// `library.sqlite` and the jobs as JSON files. Default 200 jobs of 2,000 files, with captions,
// keywords, places and, for one file in ten, a clip transcript. Prints the times, the ratio
// against grep, and where the time of a search goes. Not a test: nothing here fails on a figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/testing.hpp"
#include "library/commands.hpp"
#include "library/library.hpp"

namespace fs = std::filesystem;
using namespace quenwick_lib;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The processor time of the program so far, all its threads, user and system.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// A small deterministic generator, so every run indexes the same library.
struct Random {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Made-up words of two to four syllables: a vocabulary of some thousands, each rare.
std::vector<std::string> vocabulary(Random& r, std::size_t count) {
  static const char* syllables[] = {"ka", "ru", "mi", "to", "se", "la", "no", "vi", "da", "po", "ze", "fu", "gi", "ha", "be",
                                    "xo", "qua", "tre", "lin", "mor", "sak", "ven", "dul", "pir", "oth", "wen", "yas", "bri"};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w;
    for (std::size_t s = 0, n = 2 + r.below(3); s < n; ++s) w += syllables[r.below(std::size(syllables))];
    words.push_back(w);
  }
  return words;
}

std::string sentence(Random& r, const std::vector<std::string>& words, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + words[r.below(words.size())];
  return out;
}

library::LibraryJob make_job(Random& r, const std::vector<std::string>& words, int index, int files) {
  static const char* places[] = {"Waterhole", "Lookout", "Dam", "Riverbed", "Camp", "Ridge", "Pan", "Drift"};
  static const char* towns[] = {"Skukuza", "Satara", "Letaba", "Olifants", "Punda Maria", "Lower Sabie", "Okaukuejo", "Halali"};
  static const char* countries[] = {"South Africa", "Namibia", "Botswana", "Kenya", "Tanzania"};
  static const char* cameras[] = {"Sony A1", "Canon R5", "Nikon Z9", "ARRI Alexa 35", "RED Komodo", "Sony FX6"};
  static const char* clients[] = {"Acme Films", "Northlight", "Wild Frame", "Blue Hour", "Savanna TV"};
  library::LibraryJob job;
  job.job_file = fmt::format("/home/crew/Pictures/Quenwick/Job {:03}/quenwick-job.json", index);
  job.name = fmt::format("Job {:03} {}", index, words[r.below(words.size())]);
  job.client = clients[index % std::size(clients)];
  for (int i = 0; i < files; ++i) {
    library::LibraryFile f;
    bool clip = i % 10 == 0;
    f.file_name = clip ? fmt::format("A{:03}C{:03}.MOV", index, i) : fmt::format("DSC{:05}.ARW", i);
    f.path = fmt::format("/media/crew/CARD {:03}/DCIM/{}", index, f.file_name);
    f.kind = clip ? "clip" : "still";
    f.day = fmt::format("2024-{:02}-{:02}", 1 + index % 12, 1 + i % 28);
    f.place = places[r.below(std::size(places))];
    f.town = towns[r.below(std::size(towns))];
    f.country = countries[r.below(std::size(countries))];
    f.lat = -24.0 + static_cast<double>(r.below(1000)) / 1000.0;
    f.lon = 31.0 + static_cast<double>(r.below(1000)) / 1000.0;
    f.camera = cameras[r.below(std::size(cameras))];
    f.stars = static_cast<std::int64_t>(r.below(6));
    for (std::size_t k = 0, n = 2 + r.below(4); k < n; ++k) f.keywords.push_back(words[r.below(words.size())]);
    f.caption = sentence(r, words, 8 + r.below(8));
    f.headline = sentence(r, words, 4);
    if (clip) {
      f.summary = sentence(r, words, 20);
      f.transcript = sentence(r, words, 150);
    }
    f.preview = fmt::format("/home/crew/Pictures/Quenwick/Job {:03}/previews/{}.jpg", index, f.file_name);
    job.files.push_back(std::move(f));
  }
  return job;
}

CommandResult call(App& app, std::string name, Json args) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  handle_call(app, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
  return f.get();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of 7 timed runs of `fn`.
template <class F>
double timed(F fn) {
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    auto t = Clock::now();
    fn();
    runs.push_back(ms_since(t));
  }
  return median(runs);
}

// The median of 7 calls of the command, each with its own copy of `args` (one of `choices` in
// turn), made before its timing starts.
double timed_call(App& app, const char* name, const std::vector<Json>& choices) {
  std::vector<double> runs;
  for (std::size_t i = 0; i < 7; ++i) {
    Json args = choices[i % choices.size()];
    auto t = Clock::now();
    (void)call(app, name, std::move(args));
    runs.push_back(ms_since(t));
  }
  return median(runs);
}

// The plain tool's time: grep for every word, file names only, case ignored, fixed strings.
double grep_ms(const fs::path& jobs, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"grep", "-rliF"};
  for (const auto& w : words) args.insert(args.end(), {"-e", w});
  args.push_back(jobs.string());
  std::fflush(stdout);  // or the child's copy of the buffer is printed again
  return timed([&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("grep", argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int job_count = 200, file_count = 2000;
  bool again = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--again") {
      again = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--jobs") job_count = std::atoi(argv[i + 1]);
    else if (a == "--files") file_count = std::atoi(argv[i + 1]);
    ++i;
  }
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "quenwick-bench-library-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  if (!again) {
    fs::remove_all(dir / "support");
    fs::remove_all(dir / "jobs");
  }
  fs::create_directories(dir / "jobs");
  ::setenv("QUENWICK_SUPPORT_DIR", (dir / "support").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  fmt::print("Library of {} jobs x {} files in {}\n", job_count, file_count, dir.string());
  Random r{0x5DEECE66DULL};
  auto words = vocabulary(r, 20000);
  // Common enough to match some thousands of files, rare enough to be a real search word.
  const std::string word = "leopard", second = "dusk";

  std::vector<Json> jobs;
  std::size_t with_word = 0;
  for (int j = 0; j < job_count; ++j) {
    auto job = make_job(r, words, j, file_count);
    for (auto& f : job.files) {
      if (r.below(100) == 0) {
        f.caption += " " + word + (r.below(2) ? " at " + second : "");
        ++with_word;
      }
    }
    Json json = quenwick_json::write(job);
    if (!again) std::ofstream(dir / "jobs" / fmt::format("job-{:03}.json", j)) << json.dump(1);
    jobs.push_back(std::move(json));
  }
  fmt::print("{} files hold \"{}\"\n\n", with_word, word);

  testing::AppWith app{register_library_commands};
  // Each job goes into its call as the page's would, without a copy of its own (a copy of a
  // job costs some milliseconds, which are none of the command's); the one searched and
  // indexed again below is kept.
  const Json kept_job = jobs[job_count / 2];
  auto started = Clock::now();
  const double cpu_before = cpu_ms();
  for (auto& job : jobs) {
    if (again) break;
    auto res = call(app, "library_index_job", Json{{"job", std::move(job)}});
    if (!res) {
      fmt::print(stderr, "indexing failed: {}\n", res.error());
      return 1;
    }
  }
  const double build_ms = ms_since(started), build_cpu_ms = cpu_ms() - cpu_before;
  jobs[job_count / 2] = kept_job;
  if (!again)
    fmt::print("Library from empty:            {:9.0f} ms  (target 15,000 ms: {:.2f}x), the program's processor time {:.0f} ms\n",
               build_ms, build_ms / 15000.0, build_cpu_ms);
  const double reindex_ms = timed_call(app, "library_index_job", {Json{{"job", jobs[job_count / 2]}}});
  fmt::print("Re-indexing one {}-file job: {:9.1f} ms  (target 120 ms)\n", file_count, reindex_ms);
  // The same job with other texts every time: a caption changed in one file of ten, or in
  // every file, so that each indexing has these files' texts to replace.
  auto changed = [&](std::size_t every, const char* word) {
    auto job = *quenwick_json::read<library::LibraryJob>(jobs[job_count / 2]);
    for (std::size_t i = 0; i < job.files.size(); i += every) job.files[i].caption += word;
    return quenwick_json::write(job);
  };
  for (std::size_t every : {10, 1}) {
    const double ms = timed_call(app, "library_index_job",
                                 {Json{{"job", changed(every, " again")}}, Json{{"job", changed(every, " once more")}}});
    fmt::print("  with {} caption changed:{:9.1f} ms\n", every == 1 ? "every" : "one in ten", ms);
  }
  (void)call(app, "library_index_job", {{"job", jobs[job_count / 2]}});
  fmt::print("\n");

  struct Search {
    const char* label;
    Json query;
    std::vector<std::string> grep_words;
    double target_ms;
  };
  const Search searches[] = {
      {"one word", {{"text", word}, {"limit", 600}}, {word}, 10},
      {"two words", {{"text", word + " " + second}, {"limit", 600}}, {word, second}, 10},
      {"no text", {{"limit", 600}}, {}, 60},
      {"one-letter prefix", {{"text", "k"}, {"limit", 600}}, {"k"}, 60},
      {"two-letter prefix", {{"text", "ka"}, {"limit", 600}}, {"ka"}, 60},
      {"place filter", {{"place", "Sabie"}, {"limit", 600}}, {"Sabie"}, 60},
      {"word and client", {{"text", word}, {"client", "Northlight"}, {"limit", 600}}, {word}, 10},
      {"camera none has", {{"camera", "Hasselblad"}, {"limit", 600}}, {"Hasselblad"}, 60},
  };
  fmt::print("{:<20} {:>7} {:>10} {:>10} {:>10}\n", "search", "hits", "Quenwick", "grep", "grep/Q");
  for (const auto& s : searches) {
    std::size_t hits = 0;
    const double q_ms = timed([&] {
      auto res = call(app, "library_search", {{"query", s.query}});
      hits = res ? res->size() : 0;
    });
    const double g_ms = s.grep_words.empty() ? 0.0 : grep_ms(dir / "jobs", s.grep_words);
    fmt::print("{:<20} {:>7} {:>8.2f}ms {:>8.0f}ms {:>9.0f}x  (target {} ms)\n", s.label, hits, q_ms, g_ms,
               g_ms > 0 ? g_ms / q_ms : 0.0, s.target_ms);
  }

  // Where a search's time goes: opening (with the schema script) against the query itself.
  const double open_ms = timed([] { (void)library::library_db(); });
  auto db = library::library_db();
  library::LibraryQuery all;
  all.limit = 600;
  const double query_ms = timed([&] { (void)library::search(*db, all); });
  library::LibraryQuery one;
  one.text = word;
  one.limit = 600;
  const double word_query_ms = timed([&] { (void)library::search(*db, one); });
  library::LibraryQuery letter;
  letter.text = "k";
  letter.limit = 600;
  const double letter_query_ms = timed([&] { (void)library::search(*db, letter); });
  const auto word_hits = library::search(*db, one).value_or(std::vector<library::LibraryHit>{});
  const double json_ms = timed([&] { (void)quenwick_json::write(word_hits); });
  // Where indexing's time goes: reading the argument, then the library's own work for the job
  // unchanged, then the same job with no texts and every file's path changed (all but the
  // full-text table's share).
  const Json& sample = jobs[job_count / 2];
  const double decode_ms = timed([&] { (void)quenwick_json::read<library::LibraryJob>(sample); });
  const double copy_ms = timed([&] { Json copy = sample; });
  auto job = *quenwick_json::read<library::LibraryJob>(sample);
  const double replace_ms = timed([&] { (void)library::index_job(*db, job, "1"); });
  auto bare = job;
  bare.job_file += " (bare)";
  for (auto& f : bare.files) f.caption = f.headline = f.summary = f.transcript = f.file_name = {}, f.keywords.clear();
  auto moved = bare;  // every file somewhere else: each indexing writes every row
  for (auto& f : moved.files) f.path += ".moved";
  int turn = 0;
  const double bare_ms = timed([&] { (void)library::index_job(*db, turn++ % 2 ? moved : bare, "1"); });
  (void)library::remove_job(*db, bare.job_file);
  fmt::print("\nIndexing one job: reading the argument {:.1f} ms, replacing the job unchanged {:.1f} ms, "
             "the same without texts, every path changed {:.1f} ms (a copy of the argument, not timed above: {:.1f} ms)\n",
             decode_ms, replace_ms, bare_ms, copy_ms);
  fmt::print("Opening the library (schema script included): {:.2f} ms\n", open_ms);
  fmt::print("Query alone: no text {:.2f} ms, one word {:.2f} ms, one letter {:.2f} ms; {} hits as JSON {:.2f} ms\n", query_ms,
             word_query_ms, letter_query_ms, word_hits.size(), json_ms);
  fmt::print("Library file: {:.0f} MiB; jobs as JSON: {:.0f} MiB\n",
             static_cast<double>(fs::file_size(dir / "support" / "library.sqlite")) / 1048576.0, [&] {
               double total = 0;
               for (const auto& e : fs::directory_iterator(dir / "jobs")) total += static_cast<double>(e.file_size());
               return total / 1048576.0;
             }());
  return 0;
}
