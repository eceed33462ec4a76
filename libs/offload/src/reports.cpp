#include "reports.hpp"

#include <cstdio>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "quenwick_base/page_buffer.hpp"

namespace quenwick_offload::engine {

namespace {

// One report file being written on each destination still written to; the first failure on a
// destination ends the work there.
class ReportFiles {
 public:
  ReportFiles(io::Io& io, const Plan& plan) : io_(io), plan_(plan) {}

  bool empty() const { return files_.empty(); }

  // The destinations taken, each with its report folder made.
  void take(const std::vector<std::size_t>& dests) {
    for (std::size_t d : dests) {
      if (auto ok = io::no_link_below(io_, plan_.dests[d], plan_.report_folder); !ok) {
        not_written(d, ok.error());
        continue;
      }
      if (auto ok = io_.create_dir_all(plan_.dests[d] / plan_.report_folder); !ok) {
        not_written(d, ok.error());
        continue;
      }
      files_.push_back(File{d, nullptr});
    }
  }

  // Opens the file of that name (after "offload-<id>") on each destination, in place of the last.
  void open(std::string_view name) {
    for (auto& f : files_) {
      f.file.reset();
      auto file = io_.write_small_streamed(path(f.d, name));
      if (file) {
        f.file = std::move(*file);
      } else {
        not_written(f.d, file.error());
      }
    }
    drop_closed();
  }

  // The file started again, empty: what was written of it is dropped.
  void start_again(std::string_view name) {
    for (auto& f : files_) {
      f.file.reset();  // its part file goes before a new one is made
      if (auto file = io_.write_small_streamed(path(f.d, name))) f.file = std::move(*file);
    }
    drop_closed();
  }

  void write(io::ByteView block) {
    std::erase_if(files_, [&](File& f) {
      auto ok = f.file->write(block);
      if (!ok) not_written(f.d, ok.error());
      return !ok;
    });
  }

  void commit() {
    std::erase_if(files_, [&](File& f) {
      auto ok = f.file->commit();
      if (!ok) not_written(f.d, ok.error());
      return !ok;
    });
  }

 private:
  struct File {
    std::size_t d;
    std::unique_ptr<io::StreamedWrite> file;
  };

  io::Path path(std::size_t d, std::string_view name) const {
    return plan_.dests[d] / plan_.report_folder / fmt::format("offload-{}{}", plan_.id, name);
  }
  void not_written(std::size_t d, const io::Error& e) const {
    std::fputs(fmt::format("offload report not written on {}: {}\n", io::display(plan_.dests[d]), e.text).c_str(),
               stderr);
  }
  void drop_closed() {
    std::erase_if(files_, [](const File& f) { return !f.file; });
  }

  io::Io& io_;
  const Plan& plan_;
  std::vector<File> files_;
};

}  // namespace

void write_reports(io::Io& io, const Plan& plan, const std::vector<std::size_t>& dests, const Outcome& outcome) {
  ReportFiles reports(io, plan);
  reports.take(dests);
  reports.open(".json");
  if (!reports.empty()) {
    try {
      outcome_pretty_streamed(outcome, [&](std::string_view block) { reports.write(io::as_bytes(block)); });
    } catch (const std::exception&) {
      reports.start_again(".json");  // an encoding error gives an empty outcome file
    }
    reports.commit();
  }
  reports.open(".journal.jsonl");
  if (reports.empty()) return;
  // The journal as it stands, read in blocks; one that can't be read gives an empty copy.
  bool whole = false;
  if (auto journal = io.read_small_streamed(plan.journal)) {
    quenwick_base::PageBuffer buffer(kStreamBlock);
    for (;;) {
      auto n = (*journal)->read_chunk(buffer.span());
      if (!n) break;
      if (*n == 0) {
        whole = true;
        break;
      }
      reports.write(io::ByteView(buffer.data(), *n));
    }
  }
  if (!whole) reports.start_again(".journal.jsonl");
  reports.commit();
}

}  // namespace quenwick_offload::engine
