#include "lib/exiftool_pool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "lib/exiftool_batch.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/tag_names.hpp"
#include "lib/testing.hpp"

extern char** environ;

namespace quenwick_lib {

void PrintTo(const FileProblem& p, std::ostream* os);  // exiftool_batch_test.cpp

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_jpeg;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the folder by name, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = bytes_of(e.path());
  return files;
}

// Sets or clears the file's immutable flag, which stops a write even by root; false where the
// file system or the user can't.
bool set_immutable(const fs::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// True when the process is gone altogether: ended and reaped, not a zombie.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// True when the process has ended and waits to be reaped.
bool zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits, at most `bound`, for `holds` to become true; says whether it did.
template <class F>
bool eventually(F holds, std::chrono::seconds bound = 60s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

ExifToolCommand real_exiftool() {
  auto tool = find_exiftool();
  EXPECT_TRUE(tool) << tool.error();
  return tool ? *tool : ExifToolCommand{};
}

Json result_json(const RunResult& r) {
  Json j = quenwick_json::write(r);
  j["signal"] = r.signal;
  return j;
}

// The pictures of the tests below, made once and copied afresh for each run.
class WarmPool : public ::testing::Test {
 protected:
  void SetUp() override {
    EtPool::shared().shutdown();  // none of another test's processes
    source_ = home_.root() / "source";
    dir_ = home_.root() / "job";
    fs::create_directories(source_);
    ASSERT_TRUE(write_jpeg(source_ / "good.jpg"));
    ASSERT_TRUE(write_jpeg(source_ / "blue.jpg", "blue"));
    // Values that look like the pool's own framing, printed alone on a line or with no line
    // feed after them.
    ASSERT_TRUE(write_jpeg(source_ / "tricky.jpg"));
    ASSERT_TRUE(run_et({"-overwrite_original", "-XMP-dc:Title={ready}", "-XMP-dc:Description=@@quenwick-status@@1:0",
                        "-XMP-dc:Subject={ready1}", (source_ / "tricky.jpg").string()}));
    std::string damaged = bytes_of(source_ / "good.jpg");
    damaged[4] = damaged[5] = '\xFF';  // its first segment runs past the file's end
    std::ofstream(source_ / "damaged.jpg", std::ios::binary) << damaged;
  }
  void TearDown() override {
    set_immutable(dir_ / "read-only.jpg", false);
    EtPool::shared().shutdown();
  }

  // The job folder as the source made it: the pictures under their names, and a sidecar.
  void fresh_job() {
    set_immutable(dir_ / "read-only.jpg", false);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"good.jpg", "blue.jpg", "tricky.jpg", "damaged.jpg"}) fs::copy_file(source_ / name, dir_ / name);
    fs::copy_file(source_ / "good.jpg", dir_ / "- leading dash, and spaces.jpg");
    fs::copy_file(source_ / "good.jpg", dir_ / "read-only.jpg");
    fs::permissions(dir_ / "read-only.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (::geteuid() == 0) set_immutable(dir_ / "read-only.jpg", true);  // root writes past the mode
    ASSERT_TRUE(run_et({"-o", et_path((dir_ / "side.xmp").string()), "-XMP-dc:Title=old", (dir_ / "good.jpg").string()}));
  }

  std::string at(const char* name) const { return (dir_ / name).string(); }

  testing::TempHome home_;
  fs::path source_, dir_;
};

// A batch in warm processes writes what fresh ExifTools write: the same bytes in every file, the
// same backups, the same failures with the same messages, the same texts and counts.
TEST_F(WarmPool, ABatchWritesWhatFreshProcessesWrite) {
  auto items = [&] {
    return std::vector<EtItem>{
        {at("good.jpg"), {"-XMP-dc:Subject+=lion", "-XMP-xmp:Rating=3"}},
        {at("blue.jpg"), {"-XMP-dc:Subject-=dawn", "-XMP-dc:Subject+=dusk", "-XMP-dc:Description=Blue"}},
        {at("- leading dash, and spaces.jpg"), {"-XMP-dc:Subject+=dash"}},
        {at("read-only.jpg"), {"-XMP-dc:Subject+=never"}},
        {at("damaged.jpg"), {"-XMP-dc:Subject+=broken"}},
        {at("side.xmp"), {"-XMP-dc:Title=new"}},
        {at("tricky.jpg"), {"-XMP-dc:Subject+=-execute", "-XMP-dc:Title=-echo3"}},
        {at("missing.jpg"), {"-XMP-dc:Subject+=x"}},
        {at("good.jpg"), {"-XMP-dc:Subject+=again", "-XMP-dc:NoSuchTag=y"}},
    };
  };
  fresh_job();
  std::expected<RunResult, std::string> fresh;
  {
    testing::FreshExifTools no_pool;
    fresh = run_et_per_file(items());
  }
  ASSERT_TRUE(fresh) << fresh.error();
  const auto fresh_files = files_in(dir_);

  fresh_job();
  EtPool::shared().shutdown();
  auto warm = run_et_per_file(items());
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_FALSE(EtPool::shared().processes().empty()) << "the batch didn't run warm";
  EXPECT_EQ(result_json(*warm), result_json(*fresh));
  EXPECT_EQ(files_in(dir_), fresh_files);

  // The batch's own judgement holds in both: what failed, and why.
  std::vector<std::string> failed;
  for (const auto& p : warm->failed) failed.push_back(fs::path(p.path).filename().string());
  std::vector<std::string> expected{"damaged.jpg", "missing.jpg", "good.jpg"};
  if (::geteuid() != 0 || fresh_files.count("read-only.jpg_original") == 0) expected.insert(expected.begin(), "read-only.jpg");
  EXPECT_EQ(failed, expected);
  EXPECT_EQ(warm->updated, fresh->updated);
  EXPECT_TRUE(fresh_files.count("good.jpg_original"));
  EXPECT_FALSE(fresh_files.count("side.xmp_original"));
}

// Requests of every shape answer in a warm process as in a fresh one: several commands, a big
// output, values that look like the framing (alone on a line, or with no line feed after them),
// a failed file, a refused tag, commands ExifTool cuts short, a relative path.
TEST_F(WarmPool, RequestsAnswerAsInAFreshProcess) {
  auto requests = [&] {
    return std::vector<std::vector<std::string>>{
        {"-ver"},
        tag_vocabulary_args(),
        {"-s3", "-XMP-dc:Title", "-XMP-dc:Description", "-XMP-dc:Subject", at("tricky.jpg")},
        {"-b", "-XMP-dc:Title", at("tricky.jpg")},
        {"-j", "-n", "-XMP-dc:all", at("tricky.jpg"), at("good.jpg"), at("missing.jpg")},
        {"-overwrite_original", "-XMP-dc:NoSuchTag=x", at("blue.jpg")},
        {"-ver", "-execute", "-wm", "q", "-XMP-dc:Title=x", at("good.jpg"), "-execute", "-ver"},
        {"-geotag", at("no-track.gpx"), at("good.jpg")},
        {"-j", "relative.jpg"},
        {"-XMP-dc:Title=x", at("good.jpg"), "-execute"},
    };
  };
  std::vector<Json> fresh;
  fresh_job();
  {
    testing::FreshExifTools no_pool;
    for (const auto& args : requests()) {
      auto r = run_et(args);
      ASSERT_TRUE(r) << r.error();
      fresh.push_back(result_json(*r));
    }
  }
  fresh_job();
  const auto list = requests();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto r = run_et(list[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(result_json(*r), fresh[i]) << "request " << i;
  }
  EXPECT_EQ(fresh[3]["stdout"], "{ready}");
  EXPECT_FALSE(fresh[4]["ok"].get<bool>());
  EXPECT_FALSE(fresh[5]["ok"].get<bool>());
  EXPECT_FALSE(fresh[6]["ok"].get<bool>());
  // One warm process served them all, one after another.
  EXPECT_EQ(EtPool::shared().processes().size(), 1u);
}

// A process that stops answering is killed at the request's time limit and the request fails with
// the runner's words; one killed mid-request fails its files as a killed ExifTool would. Neither
// is used again, and the next request runs in a new one.
TEST_F(WarmPool, AHungOrKilledProcessIsReplaced) {
  fresh_job();
  EtPool& pool = EtPool::shared();
  pool.shutdown();
  ASSERT_TRUE(run_et({"-ver"}));
  auto pids = pool.processes();
  ASSERT_EQ(pids.size(), 1u);
  const pid_t hung = pids[0];
  ASSERT_EQ(::kill(hung, SIGSTOP), 0);
  auto late = run_et_with(real_exiftool(), {"-ver"}, 300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "ExifTool hadn't finished after 1 second and was stopped. Is a card or drive of these files no "
                          "longer answering?");
  EXPECT_TRUE(gone(hung));
  EXPECT_TRUE(pool.processes().empty());

  ASSERT_TRUE(run_et({"-ver"}));
  pids = pool.processes();
  ASSERT_EQ(pids.size(), 1u);
  const pid_t killed = pids[0];
  ASSERT_EQ(::kill(killed, SIGSTOP), 0);  // held, so that it is surely mid-request when killed
  auto batch = std::async(std::launch::async, [&] {
    return run_et_per_file({{at("good.jpg"), {"-XMP-dc:Subject+=a"}}, {at("blue.jpg"), {"-XMP-dc:Subject+=b"}}}, 1);
  });
  ASSERT_TRUE(eventually([&] { return pool.busy() == 1; }));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  auto r = batch.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->failed, (std::vector<FileProblem>{{at("good.jpg"), "ExifTool didn't update this file."},
                                                 {at("blue.jpg"), "ExifTool didn't update this file."}}));
  EXPECT_TRUE(gone(killed));
  EXPECT_FALSE(fs::exists(dir_ / "good.jpg_original"));

  // A process killed while it waited is found dead when it is next taken.
  ASSERT_TRUE(run_et({"-ver"}));
  pids = pool.processes();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return zombie(pids[0]); }));
  auto next = run_et_per_file({{at("good.jpg"), {"-XMP-dc:Subject+=a"}}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->ok) << next->stderr_;
  EXPECT_TRUE(gone(pids[0]));
  ASSERT_EQ(pool.processes().size(), 1u);
  EXPECT_NE(pool.processes()[0], pids[0]);
}

// A full pool sends a request to a fresh ExifTool rather than making it wait.
TEST_F(WarmPool, AFullPoolLeavesTheRequestToAFreshProcess) {
  EtPool pool(1);
  const ExifToolCommand tool = real_exiftool();
  auto first = pool.run(tool, {"-ver"}, 60s);
  ASSERT_TRUE(first && *first);
  const pid_t only = pool.processes().at(0);
  ASSERT_EQ(::kill(only, SIGSTOP), 0);
  auto held = std::async(std::launch::async, [&] { return pool.run(tool, {"-ver"}, 60s); });
  ASSERT_TRUE(eventually([&] { return pool.busy() == 1; }));
  EXPECT_FALSE(pool.run(tool, {"-ver"}, 60s).has_value());
  EXPECT_EQ(pool.processes(), std::vector<pid_t>{only});
  ::kill(only, SIGKILL);
  auto r = held.get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->signal, SIGKILL);
}

// Idle processes end after the idle time and at a shutdown, and are reaped: nothing is left.
TEST_F(WarmPool, IdleProcessesEndAndAreReaped) {
  EtPool& pool = EtPool::shared();
  pool.shutdown();
  auto a = std::async(std::launch::async, [] { return run_et({"-ver"}); });
  auto b = std::async(std::launch::async, [] { return run_et({"-ver"}); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  auto pids = pool.processes();
  ASSERT_FALSE(pids.empty());
  pool.shutdown();
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_TRUE(pool.processes().empty());

  ASSERT_TRUE(run_et({"-ver"}));
  pids = pool.processes();
  ASSERT_EQ(pids.size(), 1u);
  pool.set_idle_time(50ms);
  EXPECT_TRUE(eventually([&] { return pool.processes().empty(); }));
  pool.set_idle_time(30s);
  EXPECT_TRUE(gone(pids[0]));
}

constexpr const char* kChildEnv = "QUENWICK_POOL_TEST_CHILD";

// The child of the test below: warms the pool, writes the processes' ids to the file named by the
// environment, and ends as it is told: by returning from main, or killed.
TEST(WarmPoolChild, DISABLED_WarmsAndEnds) {
  const char* how = std::getenv(kChildEnv);
  if (!how) GTEST_SKIP();
  auto a = std::async(std::launch::async, [] { return run_et({"-ver"}); });
  auto b = std::async(std::launch::async, [] { return run_et({"-ver"}); });
  if (!a.get() || !b.get()) std::_Exit(3);
  {
    std::ofstream out(std::string(how).substr(2));
    for (pid_t pid : EtPool::shared().processes()) out << pid << "\n";
  }
  if (std::string_view(how).starts_with("k")) ::kill(::getpid(), SIGKILL);
  std::exit(0);
}

// No ExifTool outlives the program: one that exits ends and reaps them; one that is killed takes
// them with it.
TEST(WarmPoolEnd, NoProcessOutlivesTheProgram) {
  testing::TempHome home;
  // Orphans come to this process, so that it can see them end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const char* how : {"e:", "k:"}) {
    const fs::path list = home.root() / (std::string(1, how[0]) + "-pids");
    ::setenv(kChildEnv, (how + list.string()).c_str(), 1);
    std::vector<std::string> argv_s{self, "--gtest_also_run_disabled_tests", "--gtest_filter=WarmPoolChild.DISABLED_WarmsAndEnds"};
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ::unsetenv(kChildEnv);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::vector<pid_t> pids;
    std::ifstream in(list);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    ASSERT_FALSE(pids.empty()) << how;
    if (how[0] == 'e') {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << "left running by an exit: " << pid;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      for (pid_t pid : pids) {
        // It ends by itself (the kernel's parent-death signal); this waits for that alone.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0) << pid;
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60000), 1) << "left running by a killed program: " << pid;
        ::close(pidfd);
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
      }
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(WarmPoolSuits, RequestsThatWouldDifferWarmAreLeftToFreshProcesses) {
  struct Case {
    std::vector<std::string> args;
    bool warm;
  };
  const std::vector<Case> cases{
      {{"-ver"}, true},
      {{"-XMP-dc:Subject+=a", "-echo3", "m", "/p/a.jpg", "-execute", "-XMP-dc:Subject+=b", "/p/b.jpg", "-execute"}, true},
      {{"-XMP-dc:Title=-", "-XMP-dc:Subject+=stay_open", "/p/a.jpg"}, true},
      {{}, false},                                    // ExifTool's help
      {{"-j", "-"}, false},                           // standard input
      {{"-csv=-", "/p/a.jpg"}, false},
      {{"-j=-", "/p/a.jpg"}, false},
      {{"-@", "/p/more.args"}, false},                // another arguments file
      {{"-stay_open", "False"}, false},
      {{"-use", "MWG", "/p/a.jpg"}, false},           // lasts for later commands
      {{"-MWG:Keywords+=a", "/p/a.jpg"}, false},
      {{"\xE2\x88\x92" "config", "/p/x.config", "-ver"}, false},
      {{"-common_args", "-j"}, false},
      {{"-k", "/p/a.jpg"}, false},
      {{"-if", "$ok", "/p/a.jpg"}, false},           // the previous command's status
      {{"-ver", "-execute2"}, false},                 // another -execute than a plain one
      {{"-ver", "-EXECUTE"}, false},
      {{"-echo3", "-execute", "/p/a.jpg"}, false},   // "-execute" as an option's value
      {{"-o", "-execute", "/p/a.jpg"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(warm_suits(c.args), c.warm) << shown;
  }
}

}  // namespace
}  // namespace quenwick_lib
