// The byte-pair encoding model: a piece starts as its characters and the ranked merges join
// neighbours, lowest rank first, until no ranked pair is left.
#include <queue>

#include <fmt/format.h>

#include "parts.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_sense::tokenizer::detail {
namespace {

// The left id fills the high 32 bits, so order counts: (1, 2) gives 0x100000002 and (2, 1) gives
// 0x200000001. Widening before the shift is needed, as a 32-bit value can't be shifted by 32.
std::uint64_t pair_key(std::uint32_t left, std::uint32_t right) {
  return (static_cast<std::uint64_t>(left) << 32) | right;
}

// One symbol of a piece being merged; `prev` and `next` link the live symbols, a merged-away
// symbol has `gone` set.
struct Symbol {
  std::uint32_t id;
  // Links are indexes into the symbol vector, with -1 for no neighbour on that side.
  int prev;
  int next;
  bool gone = false;
};

// A candidate merge of the symbol at `pos` with its right neighbour. The queue gives the lowest
// rank first, and among equal ranks the leftmost.
struct Candidate {
  std::uint32_t rank;
  int pos;
  // The token the merge produces; encode compares it again on popping to tell whether the
  // candidate still holds.
  std::uint32_t id;
  // std::priority_queue pops its greatest element, so the comparison is turned round: of ranks 5
  // and 2, 5 counts as less and 2 comes out first.
  bool operator<(const Candidate& other) const {
    return rank != other.rank ? rank > other.rank : pos > other.pos;
  }
};

}  // namespace

// The order matters: merges are checked against the vocabulary and joined with the subword prefix,
// so both must be read before them.
Result<Bpe> Bpe::parse(const Json& model, std::string_view source) {
  Bpe bpe;
  auto vocab = model.find("vocab");
  if (vocab == model.end() || !vocab->is_object())
    return std::unexpected(fmt::format("{}: its vocabulary doesn't parse: it isn't a map of tokens to ids", source));
  bpe.vocab_.reserve(vocab->size());
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    auto id = id_value(it.value());
    if (!id)
      return std::unexpected(
          fmt::format("{}: its vocabulary doesn't parse: the id of \"{}\" isn't a whole number", source, it.key()));
    bpe.vocab_.emplace(it.key(), *id);
  }

  auto unk = model.find("unk_token");
  // A null unk_token counts as a missing one. Whether the token is in the vocabulary is checked
  // only in encode, once an unknown character needs it.
  if (unk != model.end() && !unk->is_null()) {
    if (!unk->is_string()) return std::unexpected(fmt::format("{}: unk_token isn't a text", source));
    bpe.unk_token_ = unk->get<std::string>();
  }
  for (auto [key, target] : {std::pair{"continuing_subword_prefix", &bpe.continuing_subword_prefix_},
                             std::pair{"end_of_word_suffix", &bpe.end_of_word_suffix_}}) {
    auto value = text(model, key, "", source);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  for (auto [key, target] : {std::pair{"fuse_unk", &bpe.fuse_unk_}, std::pair{"byte_fallback", &bpe.byte_fallback_},
                             std::pair{"ignore_merges", &bpe.ignore_merges_}}) {
    auto value = flag(model, key, false, source);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  // Any value but null is refused, even a dropout of 0.
  if (auto dropout = model.find("dropout"); dropout != model.end() && !dropout->is_null())
    return std::unexpected(unsupported("BPE with dropout"));

  auto merges = model.find("merges");
  if (merges == model.end() || !merges->is_array())
    return std::unexpected(fmt::format("{}: its merges don't parse: they aren't a list", source));
  bpe.merges_.reserve(merges->size());
  // A merge's rank is its place in the list, from 0; the error messages count from 1.
  std::uint32_t rank = 0;
  for (const Json& merge : *merges) {
    // "a b", or ["a", "b"] in the newer form that allows spaces in tokens.
    std::string left, right;
    if (merge.is_string()) {
      const auto& line = merge.get_ref<const std::string&>();
      std::size_t space = line.find(' ');
      // Exactly one space is allowed: "ab" and "a b c" are both refused.
      if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
        return std::unexpected(fmt::format("{}: its merges don't parse: merge {} (\"{}\") isn't two tokens", source,
                                           rank + 1, line));
      left = line.substr(0, space);
      right = line.substr(space + 1);
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      left = merge[0].get<std::string>();
      right = merge[1].get<std::string>();
    } else {
      return std::unexpected(fmt::format("{}: its merges don't parse: merge {} isn't two tokens", source, rank + 1));
    }
    // Only the right token loses its prefix, since it no longer starts a symbol of its own: with
    // "##", "un" and "##able" join to "unable", and "##a" and "##b" to "##ab". An empty prefix
    // removes nothing.
    std::string joined = left + (right.starts_with(bpe.continuing_subword_prefix_)
                                     ? right.substr(bpe.continuing_subword_prefix_.size())
                                     : right);
    // Both parts and the result must have ids, so encode can use a stored merge without checking
    // its tokens.
    auto a = bpe.vocab_.find(left), b = bpe.vocab_.find(right), ab = bpe.vocab_.find(joined);
    for (auto [it, token] : {std::pair{a, &left}, std::pair{b, &right}, std::pair{ab, &joined}})
      if (it == bpe.vocab_.end())
        return std::unexpected(fmt::format("{}: its merges don't parse: merge {} uses \"{}\", which isn't in the vocabulary",
                                           source, rank + 1, *token));
    // A pair listed twice keeps its first, best rank.
    bpe.merges_.try_emplace(pair_key(a->second, b->second), Merge{rank, ab->second});
    // Rises for a repeated pair too, so later merges keep their list positions as ranks.
    ++rank;
  }
  return bpe;
}

std::optional<std::uint32_t> Bpe::id_of(std::string_view token) const {
  auto it = vocab_.find(std::string(token));
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

std::optional<Bpe::Merge> Bpe::merge_of(std::uint32_t left, std::uint32_t right) const {
  auto it = merges_.find(pair_key(left, right));
  if (it == merges_.end()) return std::nullopt;
  return it->second;
}

// Appends to `ids` without clearing it. Symbols are gathered and merged on the side, so an error
// leaves `ids` as it was.
Status Bpe::encode(std::string_view piece, std::vector<std::uint32_t>& ids) const {
  if (piece.empty()) return {};
  // The piece is looked up bare, without prefix or suffix; if it isn't a token, the merges run as
  // usual.
  if (ignore_merges_)
    if (auto whole = id_of(piece)) {
      ids.push_back(*whole);
      return {};
    }

  std::vector<Symbol> symbols;
  std::optional<std::uint32_t> pending_unk;  // an unknown run waiting to be written
  // Links each symbol to the indexes before and after it. The first gets prev -1; the last points
  // one past the end until the loop is done.
  auto add = [&](std::uint32_t id) {
    symbols.push_back({id, static_cast<int>(symbols.size()) - 1, static_cast<int>(symbols.size()) + 1});
  };
  // Must run before any other symbol is added, or the unknown token would land behind text that
  // follows it.
  auto flush_unk = [&] {
    if (pending_unk) add(*pending_unk);
    pending_unk.reset();
  };
  for (std::size_t pos = 0; pos < piece.size();) {
    const std::size_t length = quenwick_base::code_point_at(piece, pos).length;
    std::string symbol;
    // Every character but the first takes the prefix, and the last takes the suffix: with "##" and
    // "</w>", "abc" is looked up as "a", "##b" and "##c</w>".
    if (pos > 0) symbol += continuing_subword_prefix_;
    symbol.append(piece.substr(pos, length));
    if (pos + length == piece.size()) symbol += end_of_word_suffix_;
    pos += length;

    if (auto id = id_of(symbol)) {
      flush_unk();
      add(*id);
      continue;
    }
    // Spells the symbol as byte tokens, prefix and suffix included: "é" becomes <0xC3> and <0xA9>.
    // It is all or nothing: one missing byte token leaves `bytes` short and the symbol goes on to
    // the unknown token.
    if (byte_fallback_) {
      std::vector<std::uint32_t> bytes;
      for (unsigned char b : symbol) {
        auto id = id_of(fmt::format("<0x{:02X}>", b));
        if (!id) break;
        bytes.push_back(*id);
      }
      if (bytes.size() == symbol.size()) {
        flush_unk();
        for (std::uint32_t id : bytes) add(id);
        continue;
      }
    }
    // The symbols on either side of it become neighbours and may merge.
    if (!unk_token_) continue;  // without an unknown token, an unknown character is left out
    auto unk = id_of(*unk_token_);
    if (!unk) return std::unexpected(fmt::format("the unknown token \"{}\" isn't in the vocabulary", *unk_token_));
    // Two unknown characters in a row give one symbol with fuse_unk_, as the second finds one
    // pending and adds nothing; without it the second flushes the first, giving two.
    if (!(pending_unk && fuse_unk_)) {
      flush_unk();
      pending_unk = *unk;
    }
  }
  // Writes an unknown token still pending when the piece ends.
  flush_unk();
  // Empty when every character was left out; back() below needs at least one symbol.
  if (symbols.empty()) return {};
  symbols.back().next = -1;

  std::priority_queue<Candidate> queue;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
    if (auto merge = merge_of(symbols[i].id, symbols[i + 1].id))
      queue.push({merge->rank, static_cast<int>(i), merge->id});
  while (!queue.empty()) {
    Candidate top = queue.top();
    queue.pop();
    // These references stay valid because nothing is added to `symbols` during the merging.
    Symbol& left = symbols[top.pos];
    // The symbol was merged into its left neighbour, or has nothing to its right any more.
    if (left.gone || left.next < 0) continue;
    Symbol& right = symbols[left.next];
    // A candidate made stale by an earlier merge no longer names this pair's merge.
    auto merge = merge_of(left.id, right.id);
    // With "b c" ranked before "a b", the piece "abc" first becomes "a", "bc". The queued
    // candidate for "ab" then finds the pair "a", "bc", whose merge, if any, has another id, and
    // is dropped.
    if (!merge || merge->id != top.id) continue;
    left.id = top.id;
    // The symbol is marked and not erased, so the positions held in the queue and the links keep
    // their meaning.
    right.gone = true;
    left.next = right.next;
    if (left.next >= 0) symbols[left.next].prev = top.pos;
    // The merged symbol forms new pairs on both sides, and each may have a merge. Older candidates
    // for these positions stay queued and are sorted out when popped.
    if (left.prev >= 0)
      if (auto m = merge_of(symbols[left.prev].id, left.id)) queue.push({m->rank, left.prev, m->id});
    if (left.next >= 0)
      if (auto m = merge_of(left.id, symbols[left.next].id)) queue.push({m->rank, top.pos, m->id});
  }
  // A merge keeps the left symbol's slot, so reading the live ones by index gives text order.
  for (const Symbol& s : symbols)
    if (!s.gone) ids.push_back(s.id);
  return {};
}

}  // namespace quenwick_sense::tokenizer::detail
