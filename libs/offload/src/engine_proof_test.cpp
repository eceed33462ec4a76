// What the run takes as proven, and what it says it didn't read: a copy counts only while its drive
// shows it and a generation on that drive lists it, whatever the journal says; the card's own
// history is checked whole; names that fit the drive are copied under part names that fit too;
// and the outcome says what was taken on trust, read twice differently, or left out.
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "engine_test_support.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/mhl_read.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_offload::engine::test {
namespace {

using quenwick_base::testing::write_file;

bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What a verifier of the destination's history finds missing: every card file must be on the
// drive and listed by a generation there with the hash of what the drive holds.
std::vector<std::string> unlisted(const Rig& rig, std::size_t d) {
  io::RealIo real;
  const auto history = mhl_read::read_history(real, rig.plan.dests[d]);
  std::vector<std::string> out;
  for (const auto& f : rig.card_files) {
    const mhl_read::FileHash* listed = history.latest(f.rel);
    const std::string hash = hash::digest_hex(hash::Algorithm::xxh64, contents(rig.on_dest(d, f.rel)));
    const bool ok = listed && std::any_of(listed->digests.begin(), listed->digests.end(), [&](const auto& g) {
                      return g.algorithm == "xxh64" && g.value == hash;
                    });
    if (!ok || !fs::exists(rig.on_dest(d, f.rel))) out.push_back(f.rel);
  }
  return out;
}

std::size_t count_copy_again(const std::vector<journal::Record>& records) {
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const journal::Record& r) {
    return std::holds_alternative<journal::CopyAgain>(r);
  }));
}

// Runs the rig's offload in a child that kills itself as it starts writing a generation on the
// first destination: every copy of the run is journalled by then, its generation isn't.
void run_killed_at_the_generation(const fs::path& root) {
  const pid_t pid = fork();
  if (pid == 0) {
    Rig rig(2, camera_card(), root);
    fs::remove_all(rig.plan.source);
    make_card(rig.plan.source, rig.card_files);
    const fs::path ascmhl = rig.plan.dests[0] / "ascmhl";
    rig.io.on(Op::create_new, [ascmhl](const io::Path& p) {
      if (quenwick_offload::testing::is_below(p, ascmhl)) raise(SIGKILL);
    });
    (void)rig.go();
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

// A finished offload whose destination lost its whole copy (folder, ascmhl and all): the resume
// copies everything there again, and is itself killed before its generation. The next resume
// must not take the copies for listed by the first generation, which is no longer on the drive.
TEST(ProvenCopies, ARecopyBrokenOffBeforeItsGenerationIsListedByTheNext) {
  quenwick_base::testing::TempDir root("recopied");
  Rig rig(2, camera_card(), root.path());
  ASSERT_TRUE(rig.go());
  fs::remove_all(rig.plan.dests[0]);

  run_killed_at_the_generation(root.path());
  EXPECT_EQ(count_copy_again(rig.journal_records()), rig.card_files.size());

  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(unlisted(rig, 0).empty()) << unlisted(rig, 0).front();
  ASSERT_TRUE(outcome->dests[0].mhl);
  EXPECT_TRUE(fs::exists(*outcome->dests[0].mhl));
  EXPECT_TRUE(validates(rig.plan.dests[0] / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
  EXPECT_TRUE(unlisted(rig, 1).empty());
}

// The generations the verdict relies on are read on the drive, not taken from the journal: an
// ascmhl folder removed after the offload, or a generation removed while a resume runs, is written
// again, and the outcome names only a generation that is there.
TEST(ProvenCopies, AGenerationNoLongerOnTheDriveIsWrittenAgain) {
  for (const bool during_the_resume : {false, true}) {
    Rig rig(1);
    on_separate_drives(rig);
    ASSERT_TRUE(rig.go());
    const fs::path ascmhl = rig.plan.dests[0] / "ascmhl";
    if (during_the_resume) {
      rig.hook = [&](const Progress& p) {
        if (p.phase == kPhaseCheckingCard) fs::remove_all(ascmhl);
      };
    } else {
      fs::remove_all(ascmhl);
    }
    auto again = rig.go();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(unlisted(rig, 0).empty()) << during_the_resume;
    ASSERT_TRUE(again->dests[0].mhl) << during_the_resume;
    EXPECT_TRUE(fs::exists(*again->dests[0].mhl)) << during_the_resume;
    EXPECT_EQ(generations(rig.plan.dests[0]).size(), 1u);
    EXPECT_TRUE(again->safe_to_format(1)) << during_the_resume;
  }
}

// A copy deleted from its drive after it was verified, while the offload runs: the drive is asked
// again before the verdict, the copy fails there and its generation doesn't list it, and the
// journal says to copy it again, which the resume does.
TEST(ProvenCopies, ACopyDeletedAfterItWasVerifiedNeitherCountsNorIsListed) {
  Rig rig(2);
  on_separate_drives(rig);
  const std::string first = rig.card_files.front().rel;
  rig.hook = [&](const Progress& p) {
    if (p.phase == kPhaseCheckingCard) fs::remove(rig.on_dest(1, first));
  };
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(reason_of(file_of(*outcome, first).dests[1]),
            "It was verified on this drive, but wasn't there any more (or had changed) when the drive was checked "
            "again at the end of the offload.");
  EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size() - 1);
  EXPECT_TRUE(has(outcome->warnings,
                  fmt::format("1 file verified on {} wasn't there any more when the drive was checked again at the end "
                              "({}): it doesn't count as a copy there. Resume copies it again.",
                              rig.plan.dests[1].string(), first)));
  EXPECT_EQ(contents(generations(rig.plan.dests[1])[0]).find(first), std::string::npos);
  EXPECT_TRUE(outcome->safe_to_format(1));
  EXPECT_FALSE(outcome->safe_to_format(2));
  EXPECT_EQ(count_copy_again(rig.journal_records()), 1u);

  rig.hook = nullptr;
  auto resumed = rig.go();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->safe_to_format(2));
  EXPECT_TRUE(unlisted(rig, 1).empty());
}

// A journal written before `CopyAgain` existed resumes as before, and a reader of such a record
// takes the pair out of both the verified copies and the generation's cover.
TEST(ProvenCopies, CopyAgainUndoesTheEarlierMarkOnly) {
  using journal::CopyAgain, journal::Mhl, journal::Record;
  using Verified = journal::Verified;
  const std::vector<Record> records{Verified{0, "A.MOV", 3, "aa", false}, Verified{0, "B.MOV", 4, "bb", false},
                                    Mhl{0, "g1"}, CopyAgain{0, "A.MOV"}};
  const journal::State state = journal::replay(records);
  EXPECT_FALSE(state.verified.contains({0, "A.MOV"}));
  EXPECT_TRUE(state.verified.contains({0, "B.MOV"}));
  EXPECT_EQ(journal::in_mhl(records), (std::set<std::pair<std::uint64_t, std::string>>{{0, "B.MOV"}}));
  std::vector<Record> later = records;
  later.push_back(Verified{0, "A.MOV", 3, "aa", false});
  EXPECT_FALSE(journal::in_mhl(later).contains({0, "A.MOV"})) << "verified again, but no generation lists it yet";
  later.push_back(Mhl{0, "g2"});
  EXPECT_TRUE(journal::in_mhl(later).contains({0, "A.MOV"}));
  const auto line = journal::encode_line(CopyAgain{1, "DCIM/X.JPG"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"t":"copyAgain","dest":1,"rel":"DCIM/X.JPG"})");
}

// A card's own history records a file the card no longer holds: said, and never safe.
TEST(ProvenCopies, AFileTheCardsOwnHistoryRecordsButTheCardLacksIsSaid) {
  Rig rig(1);
  on_separate_drives(rig);
  ASSERT_EQ(seal_on_set(rig).size(), rig.card_files.size());
  const std::string gone = rig.card_files[1].rel;
  fs::remove(rig.on_card(gone));
  rig.card_files.erase(rig.card_files.begin() + 1);

  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(outcome->history_missing, std::vector<std::string>{gone});
  EXPECT_TRUE(has(outcome->warnings,
                  fmt::format("The card no longer holds 1 file that its own ASC MHL history records ({}): the history "
                              "carried onto the drives lists it without a copy.",
                              gone)));
  auto safe = outcome->safe_to_format(1);
  ASSERT_FALSE(safe);
  EXPECT_EQ(safe.error(), std::vector<std::string>{"The card no longer holds 1 file that its own ASC MHL history records."});
  // Outcomes without it read as before.
  auto text = to_compact(*outcome);
  EXPECT_NE(text.find("\"historyMissing\""), std::string::npos);
  Outcome plain = *outcome;
  plain.history_missing.clear();
  EXPECT_EQ(to_compact(plain).find("historyMissing"), std::string::npos);
}

// Names that fit every destination's file system (up to 255 bytes) are copied, though the name
// with ".quenwick-part" after it wouldn't fit; a killed run's part file of such a name is found and
// removed.
TEST(ProvenCopies, NamesUpTo255BytesAreCopiedAndTheirLeftoversFound) {
  const std::string e_acute = "\xC3\xA9";
  std::string wide;
  while (wide.size() + e_acute.size() + 4 <= 255) wide += e_acute;
  const std::vector<std::string> names{std::string(237, 'a') + ".MOV", std::string(238, 'b') + ".MOV",
                                       std::string(251, 'c') + ".MOV", wide + "X.MOV"};
  std::vector<CardFile> card;
  for (const auto& n : names) card.push_back({"CLIPS/" + n, 70'000});
  Rig rig(1, card);
  const fs::path leftover = io::part_path(rig.on_dest(0, card[2].rel).string());
  write_file(leftover, "a killed run's part file");
  EXPECT_LE(leftover.filename().string().size(), io::kMaxNameBytes);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  for (const auto& f : outcome->files) {
    EXPECT_EQ(reason_of(f.dests[0]), "verified") << f.rel.size();
    EXPECT_EQ(contents(rig.on_dest(0, f.rel)), contents(rig.on_card(f.rel)));
  }
  EXPECT_TRUE(part_files(rig.plan.dests[0]).empty());
  for (const auto& n : names) {
    const std::string part = io::part_name(n);
    EXPECT_LE(part.size(), io::kMaxNameBytes) << n.size();
    EXPECT_TRUE(part.ends_with(io::kPartSuffix));
  }
  EXPECT_EQ(io::part_name("A.MOV"), "A.MOV.quenwick-part");
}

// The outcome says what wasn't read: copies taken on trust after a resume, a card file that read
// differently the second time under full verification, and what on the card isn't a file.
TEST(ProvenCopies, TheOutcomeSaysWhatWasntRead) {
  {
    Rig rig(2);
    rig.hook = [&](const Progress& p) {
      if (p.done_files >= 3) rig.stop = true;
    };
    auto first = rig.go();
    ASSERT_TRUE(first) << first.error();
    const std::size_t trusted = verified_on(*first, 0) + verified_on(*first, 1);
    rig.hook = nullptr;
    rig.stop = false;
    auto second = rig.go();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(has(second->notes, fmt::format("{} copies verified before this offload was interrupted counted by their "
                                               "size and date and their ASC MHL record, without being read again.",
                                               trusted)));
    EXPECT_EQ(second->notes.back(), "Resumed from the journal.");
  }
  {
    Rig rig(1);
    rig.plan.full_verify = true;
    rig.io.corrupt_read(rig.on_card("README.TXT"), 3, 1);
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(has(outcome->warnings, "1 file gave different data when the card was read a second time, and was "
                                       "copied again (README.TXT): the card or its reader may be failing."));
    EXPECT_TRUE(file_of(*outcome, "README.TXT").source_verified);
  }
  {
    Rig rig(1);
    ASSERT_EQ(::mkfifo(rig.on_card("DCIM/pipe").c_str(), 0600), 0);
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(has(outcome->notes, "1 item on the card is neither a file nor a folder (a named pipe, a socket or a "
                                    "device) and was left out: DCIM/pipe."));
    EXPECT_FALSE(fs::exists(rig.on_dest(0, "DCIM/pipe")));
    EXPECT_TRUE(outcome->safe_to_format(0));
  }
}

// The progress counts files as they are copied, before their batch's read-back settles them, and
// never past the files settled later: every file ends copied and done.
TEST(ProvenCopies, TheProgressCountsFilesCopiedBeforeTheyAreVerified) {
  Rig rig(2);
  rig.limits.batch_files = 4;
  std::uint64_t ahead = 0;
  bool behind = false;
  rig.hook = [&](const Progress& p) {
    const std::uint64_t copied = p.copied_files.value_or(0);
    ahead = std::max(ahead, copied - std::min(copied, p.done_files));
    behind = behind || !p.copied_files || copied < p.done_files || copied > p.total_files;
  };
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GT(ahead, 0u) << "no file counted as copied before it was verified";
  EXPECT_FALSE(behind);
  EXPECT_EQ(rig.last.copied_files, std::optional<std::uint64_t>(rig.card_files.size()));
  EXPECT_EQ(rig.last.done_files, rig.card_files.size());
  EXPECT_NE(to_compact(rig.last).find("\"copiedFiles\":8"), std::string::npos) << to_compact(rig.last);
}

// A stop while a slow drive still writes a large file ends once the write in progress returns:
// the rest of the file isn't written, and the stop is the user's, not the drive's.
TEST(ProvenCopies, AStopDuringASlowWriteIsTheUsersNotTheDrives) {
  Rig rig(2, {{"CLIP/A001.MXF", 40 * kTestChunk}});
  const fs::path slow = rig.plan.dests[1];
  std::atomic<int> writes{0};
  rig.io.on(Op::write_all, [&](const io::Path& p) {
    if (!quenwick_offload::testing::is_below(p, slow)) return;
    if (++writes == 2) rig.stop = true;
    // A drive that takes a chunk in just under half the stop's grace: its queue of chunks would
    // take longer than the grace to write out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2'000));
  });
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->dests[1].stopped, std::nullopt) << *outcome->dests[1].stopped;
  EXPECT_LE(writes.load(), 3);
  EXPECT_EQ(reason_of(outcome->files[0].dests[1]), "pending");
  for (const auto& r : rig.journal_records()) {
    EXPECT_FALSE(std::holds_alternative<journal::DestStopped>(r));
    EXPECT_FALSE(std::holds_alternative<journal::Failed>(r));
  }
  EXPECT_TRUE(part_files(rig.plan.dests[1]).empty());
}

}  // namespace
}  // namespace quenwick_offload::engine::test
