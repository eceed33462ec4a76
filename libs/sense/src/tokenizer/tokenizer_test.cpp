/*
 * Checks the tokenizer against token ids worked out by hand, using small definitions built in
 * memory instead of real model files. A token's id is its position in the list handed to vocab_of,
 * so the expected numbers depend on the order of those lists: a token inserted in the middle
 * shifts the ids after it. Whole definitions are dumped to JSON text, parsed and then used to
 * encode sentences, while normalizers, pre-tokenizers and post-processors are also built singly
 * through the detail functions and run on one input. The failure cases damage a working definition
 * in one place and compare the start of the message.
 */
#include "quenwick_sense/tokenizer.hpp"

#include <regex.h>

#include <gtest/gtest.h>

#include "parts.hpp"
#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::tokenizer {
namespace {

using detail::Json;
using Ids = std::vector<std::uint32_t>;

// Gives each token its index as its id. The tokens must differ: a repeated one would keep only its
// last index and leave the earlier id without a token.
Json vocab_of(const std::vector<std::string>& tokens) {
  // Made an object from the start, so that an empty list gives an empty map and not null.
  Json vocab = Json::object();
  for (std::size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = i;
  return vocab;
}

// In the style of CLIP's definition: NFC, runs of white space as one space, lower case; a split
// that keeps letter runs, single digits, punctuation runs and contractions; the byte-level
// alphabet; BPE with "</w>" ending each word; start and end tokens around the sentence.
Json clip_style() {
  // Accented and odd letters here stand for single bytes in the byte-level alphabet: é is C3 A9 in
  // UTF-8, which is written "Ã" and "©", so the word café is the token "cafÃ©</w>". The special
  // tokens must stay at 45 and 46, because the added tokens and the post-processor below name
  // those numbers outright.
  const std::vector<std::string> tokens = {
      "a", "p", "h", "o", "t", "c", "f", "i", "Ã", "©", "'", "!", "?", "ð", "Ł", "Ļ", "Ĥ", "2", "0", "4",      // 0-19
      "a</w>", "o</w>", "t</w>", "s</w>", "2</w>", "0</w>", "4</w>", "©</w>", "!</w>", "?</w>", "Ĥ</w>",      // 20-30
      "ph", "pho", "to</w>", "photo</w>", "ca", "caf", "Ã©</w>", "cafÃ©</w>", "it</w>", "'s</w>", "!!</w>",  // 31-41
      "ðŁ", "ĻĤ</w>", "ðŁĻĤ</w>", "<|startoftext|>", "<|endoftext|>"};                                      // 42-46
  // With "invert" set, the expression describes the pieces to keep, and "Removed" drops what lies
  // between them, here the spaces. The contractions come before the punctuation run in the
  // alternation, since that run would otherwise take the apostrophe by itself. ByteLevel has
  // "use_regex" off because the pieces are already cut. Merges rank by position, so "p h" is tried
  // before "ph o".
  return {
      {"added_tokens",
       {{{"id", 45}, {"content", "<|startoftext|>"}, {"special", true}, {"normalized", true}},
        {{"id", 46}, {"content", "<|endoftext|>"}, {"special", true}, {"normalized", true}}}},
      {"normalizer",
       {{"type", "Sequence"},
        {"normalizers",
         {{{"type", "NFC"}},
          {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}},
          {{"type", "Lowercase"}}}}}},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         {{{"type", "Split"},
           {"pattern", {{"Regex", "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"}}},
           {"behavior", "Removed"},
           {"invert", true}},
          {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", false}}}}}},
      {"model",
       {{"type", "BPE"},
        {"dropout", nullptr},
        {"unk_token", "<|endoftext|>"},
        {"continuing_subword_prefix", ""},
        {"end_of_word_suffix", "</w>"},
        {"fuse_unk", false},
        {"byte_fallback", false},
        {"vocab", vocab_of(tokens)},
        {"merges",
         {"p h", "ph o", "t o</w>", "pho to</w>", "c a", "ca f", "Ã ©</w>", "caf Ã©</w>", "i t</w>", "' s</w>", "! !</w>",
          "ð Ł", "Ļ Ĥ</w>", "ðŁ ĻĤ</w>"}}}},
      {"post_processor",
       {{"type", "RobertaProcessing"}, {"sep", {"<|endoftext|>", 46}}, {"cls", {"<|startoftext|>", 45}},
        {"trim_offsets", false}, {"add_prefix_space", false}}},
      {"decoder", {{"type", "ByteLevel"}}}};
}

// In the style of SigLIP 2's: spaces as "▁" with one in front, BPE falling back to byte tokens
// with unknown runs fused, "<bos>" and "<eos>" by a template, and "<pad>".
Json siglip_style() {
  // The ids 0, 1 and 2 are repeated in the added tokens and the template below, so these three
  // must stay in front. Only four byte tokens are listed, enough for one emoji; a character with
  // neither a token nor byte tokens ends as "<unk>", id 3.
  const std::vector<std::string> tokens = {"<pad>", "<eos>", "<bos>", "<unk>", "▁", "a", "p", "h", "o", "t",
                                           "<0xF0>", "<0x9F>", "<0x99>", "<0x82>", "▁a", "ph", "pho", "to", "photo",
                                           "▁photo"};
  // The merges are pairs here, where the other style has strings with a space, so both spellings
  // get parsed. They need Json::array: a plain brace list whose members are two-element lists
  // starting with a string would become an object.
  return {
      {"added_tokens",
       {{{"id", 0}, {"content", "<pad>"}, {"special", true}},
        {{"id", 1}, {"content", "<eos>"}, {"special", true}},
        {{"id", 2}, {"content", "<bos>"}, {"special", true}}}},
      {"normalizer", nullptr},
      {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}, {"split", true}}},
      {"model",
       {{"type", "BPE"},
        {"unk_token", "<unk>"},
        {"fuse_unk", true},
        {"byte_fallback", true},
        {"vocab", vocab_of(tokens)},
        {"merges",
         Json::array({Json::array({"▁", "a"}), Json::array({"p", "h"}), Json::array({"ph", "o"}), Json::array({"t", "o"}),
                      Json::array({"pho", "to"}), Json::array({"▁", "photo"})})}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", {{{"SpecialToken", {{"id", "<bos>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                    {{"SpecialToken", {{"id", "<eos>"}, {"type_id", 0}}}}}},
        {"special_tokens",
         {{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}},
          {"<eos>", {{"id", "<eos>"}, {"ids", {1}}, {"tokens", {"<eos>"}}}}}}}}};
}

// Goes through text, as a real file would, so that the parser sees JSON and not a ready-made
// value.
Tokenizer parsed(const Json& definition) {
  auto made = Tokenizer::parse(definition.dump(), "tokenizer.json");
  if (!made) {
    // The ASSERT macros return without a value and can't be used in a function that returns one.
    // The failure is recorded first so that its message is printed, then the process stops, as
    // there is no tokenizer to hand back.
    ADD_FAILURE() << made.error();
    std::abort();
  }
  return *made;
}

// "a photo" splits into "a" and "photo". The second starts as p, h, o, t, o</w> and merges to ph,
// pho, to</w> and last photo</w>, id 34; "a" ends its word at once and is "a</w>", id 20. In "?!"
// just the last character carries the suffix, giving 12 and 28; cut into two pieces it would give
// 29 and 28.
TEST(Tokenizer, ClipStyleIdsWorkedOutByHand) {
  const Tokenizer clip = parsed(clip_style());
  struct Case {
    const char* text;
    Ids ids;
  } cases[] = {
      {"a photo", {45, 20, 34, 46}},
      {"  A\tPHOTO \n", {45, 20, 34, 46}},               // case and white space
      {"Cafe\xCC\x81", {45, 38, 46}},                    // e and a combining acute become é under NFC
      {"Caf\xC3\xA9", {45, 38, 46}},
      {"2024", {45, 24, 25, 24, 26, 46}},                // digits one by one
      {"a!!", {45, 20, 41, 46}},
      {"?!", {45, 12, 28, 46}},                          // a punctuation run is one piece
      {"\xF0\x9F\x99\x82", {45, 44, 46}},                // an emoji, by its bytes
      {"it's", {45, 39, 40, 46}},                        // a contraction splits off
      {"<|startoftext|>a", {45, 45, 20, 46}},            // a special token in the text
      {"z", {45, 46, 46}},                               // unknown: the unknown token
      {"", {45, 46}},
  };
  // Encoded with the flag set, so the start and end tokens, 45 and 46, surround each result, even
  // that of the empty text.
  for (const Case& c : cases) {
    auto ids = clip.encode(c.text, true);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, c.ids) << '"' << c.text << '"';
  }
  // Without the flag the post-processor's tokens stay out, leaving the sentence's own ids.
  EXPECT_EQ(*clip.encode("a photo", false), (Ids{20, 34}));
  EXPECT_EQ(clip.token_to_id("<|endoftext|>"), 46u);
  EXPECT_EQ(clip.token_to_id("photo</w>"), 34u);
  // A lookup of a token that isn't there gives no id, unlike encoding, which falls back to the
  // unknown token.
  EXPECT_EQ(clip.token_to_id("<pad>"), std::nullopt);
}

// "a photo" becomes "▁a▁photo", is split before each "▁" and merges to 14 and 19, between <bos>
// and <eos>. The "▁" put in front also explains the 4 before the emoji's bytes and before the
// unknown: nothing merges it with what follows. In "a<eos>" the first 1 comes from the text and
// the second from the template.
TEST(Tokenizer, SiglipStyleIdsWorkedOutByHand) {
  // Not const: truncation and padding are added at the end of the test, for a second tokenizer.
  Json definition = siglip_style();
  const Tokenizer siglip = parsed(definition);
  struct Case {
    const char* text;
    Ids ids;
  } cases[] = {
      {"a photo", {2, 14, 19, 1}},
      {"\xF0\x9F\x99\x82", {2, 4, 10, 11, 12, 13, 1}},  // no such token: its bytes
      {"zz", {2, 4, 3, 1}},                               // no byte tokens either: one fused unknown
      {"a<eos>", {2, 14, 1, 1}},
  };
  for (const Case& c : cases) {
    auto ids = siglip.encode(c.text, true);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, c.ids) << '"' << c.text << '"';
  }
  EXPECT_EQ(siglip.token_to_id("<pad>"), 0u);

  // The file's own truncation leaves room for the template's two tokens; its padding comes last.
  definition["truncation"] = {{"max_length", 3}, {"strategy", "LongestFirst"}, {"direction", "Right"}};
  // Of the 3 ids allowed the template takes 2, so {14, 19} is cut on the right to {14}. With the
  // template that makes {2, 14, 1}, and three pad ids fill it up to 6.
  definition["padding"] = {{"strategy", {{"Fixed", 6}}}, {"direction", "Right"}, {"pad_id", 0}, {"pad_token", "<pad>"}};
  EXPECT_EQ(*parsed(definition).encode("a photo", true), (Ids{2, 14, 1, 0, 0, 0}));
}

TEST(Tokenizer, NormalizersOnTheirOwn) {
  // Some literals are broken in two, as in "\x81" "b", because a hex escape runs on through every
  // hex digit after it and would swallow the b. StripAccents follows NFD in its case, since è must
  // first come apart into e and a combining mark. The Strip cases show that spaces inside the text
  // stay and that the ideographic space, E3 80 80, counts as white space.
  struct Case {
    Json component;
    const char* text;
    const char* want;
  } cases[] = {
      {{{"type", "NFD"}}, "\xC3\xA9", "e\xCC\x81"},
      {{{"type", "NFKC"}}, "\xEF\xAC\x81", "fi"},  // the ligature ﬁ
      {{{"type", "NFKD"}}, "\xE2\x91\xA0", "1"},   // ①
      {{{"type", "Sequence"}, {"normalizers", {{{"type", "NFD"}}, {{"type", "StripAccents"}}}}}, "Cr\xC3\xA8me", "Creme"},
      // ÉTÉ ΟΔΟΣ → été οδος: a final sigma after a letter is ς
      {{{"type", "Lowercase"}}, "\xC3\x89T\xC3\x89 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xC3\xA9t\xC3\xA9 \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {{{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\xE2\x96\x81"}}, "a b", "a\xE2\x96\x81" "b"},
      {{{"type", "Prepend"}, {"prepend", "_"}}, "ab", "_ab"},
      {{{"type", "Prepend"}, {"prepend", "_"}}, "", ""},
      {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", false}}, " \xE3\x80\x80" "a b ", "a b "},
      {{{"type", "Strip"}, {"strip_left", false}, {"strip_right", true}}, " a b \t", " a b"},
      {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}, "  ", ""},
  };
  for (const Case& c : cases) {
    auto normalizer = detail::parse_normalizer(c.component, "t");
    ASSERT_TRUE(normalizer) << normalizer.error();
    // A copy, as the normalizer rewrites the string in place.
    std::string text = c.text;
    ASSERT_TRUE((*normalizer)(text));
    EXPECT_EQ(text, c.want) << c.component.dump();
  }
}

TEST(Tokenizer, PreTokenizersOnTheirOwn) {
  const Json split_on_dash = {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"invert", false}};
  // Takes the component by value and returns the changed copy, so the shared split_on_dash stays
  // as it is and calls can be nested to set two keys.
  auto with = [](Json component, const char* key, Json value) {
    component[key] = std::move(value);
    return component;
  };
  // The double dash tells the behaviours apart: each dash is a match of its own, so merging with a
  // neighbour leaves one dash alone, and just "Contiguous" joins them as "--". In the byte-level
  // cases a space is written C4 A0 and a newline C4 8A; of two spaces before "ok", the second goes
  // with the word.
  struct Case {
    Json component;
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {with(split_on_dash, "behavior", "Removed"), "a-b--c", {"a", "b", "c"}},
      {with(split_on_dash, "behavior", "Isolated"), "a-b--c", {"a", "-", "b", "-", "-", "c"}},
      {with(split_on_dash, "behavior", "MergedWithPrevious"), "a-b--c", {"a-", "b-", "-", "c"}},
      {with(split_on_dash, "behavior", "MergedWithNext"), "a-b--c", {"a", "-b", "-", "-c"}},
      {with(split_on_dash, "behavior", "Contiguous"), "a-b--c", {"a", "-", "b", "--", "c"}},
      {with(with(split_on_dash, "behavior", "Removed"), "invert", true), "a-b--c", {"-", "-", "-"}},
      {{{"type", "Split"}, {"pattern", {{"Regex", "\\d+"}}}, {"behavior", "Isolated"}}, "ab12c3", {"ab", "12", "c", "3"}},
      {{{"type", "ByteLevel"}, {"add_prefix_space", true}}, "Hello world!", {"\xC4\xA0Hello", "\xC4\xA0world", "!"}},
      {{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}, "a b\n", {"a\xC4\xA0" "b\xC4\x8A"}},
      {{{"type", "ByteLevel"}, {"add_prefix_space", false}}, "it's  ok", {"it", "'s", "\xC4\xA0", "\xC4\xA0ok"}},
      {{{"type", "Metaspace"}, {"replacement", "\xE2\x96\x81"}, {"prepend_scheme", "first"}}, "a b",
       {"\xE2\x96\x81" "a", "\xE2\x96\x81" "b"}},
      {{{"type", "Metaspace"}, {"add_prefix_space", false}, {"split", false}}, "a b", {"a\xE2\x96\x81" "b"}},
      {{{"type", "Whitespace"}}, "Hi, you-there  ok", {"Hi", ",", "you", "-", "there", "ok"}},
      {{{"type", "WhitespaceSplit"}}, " Hi,\u00A0you ", {"Hi,", "you"}},
      {{{"type", "Digits"}, {"individual_digits", true}}, "a123b", {"a", "1", "2", "3", "b"}},
      {{{"type", "Digits"}, {"individual_digits", false}}, "a123b", {"a", "123", "b"}},
      {{{"type", "Sequence"}, {"pretokenizers", {{{"type", "WhitespaceSplit"}}, {{"type", "Digits"}, {"individual_digits", true}}}}},
       "ab 12", {"ab", "1", "2"}},
  };
  for (const Case& c : cases) {
    auto pre_tokenizer = detail::parse_pre_tokenizer(c.component, "t");
    ASSERT_TRUE(pre_tokenizer) << pre_tokenizer.error();
    // The whole text enters as one piece, flagged as the start of the sentence; the pre-tokenizer
    // replaces the contents of the vector with the pieces it cuts.
    std::vector<detail::Piece> pieces{{c.text, true}};
    ASSERT_TRUE((*pre_tokenizer)(pieces));
    std::vector<std::string> texts;
    for (const auto& piece : pieces) texts.push_back(piece.text);
    EXPECT_EQ(texts, c.want) << c.component.dump();
  }

  // "first" prepends only to the piece where the sentence began.
  auto first = detail::parse_pre_tokenizer({{"type", "Metaspace"}, {"prepend_scheme", "first"}}, "t");
  // In the table "a b" gave "▁b" under the same scheme, but that mark was the replaced space. Here
  // "b" has no space and isn't at the start, so it stays bare.
  std::vector<detail::Piece> pieces{{"a", true}, {"b", false}};
  ASSERT_TRUE((*first)(pieces));
  EXPECT_EQ(pieces[0].text, "\xE2\x96\x81" "a");
  EXPECT_EQ(pieces[1].text, "b");
}

TEST(Tokenizer, PostProcessorsOnTheirOwn) {
  const Json bert = {{"type", "BertProcessing"}, {"sep", {"[SEP]", 102}}, {"cls", {"[CLS]", 101}}};
  // One special token that stands for two ids, and the short "$A" spelling of the sentence where
  // siglip_style uses objects.
  const Json template_end = {{"type", "TemplateProcessing"},
                             {"single", {"$A", "</s>"}},
                             {"special_tokens", {{"</s>", {{"id", "</s>"}, {"ids", {1, 2}}}}}}};
  // "added" counts ids, not tokens: the single "</s>" of the template adds 2. A sequence sums its
  // members, here 0 for ByteLevel and 2 for the template.
  struct Case {
    Json component;
    Ids want;
    std::size_t added;
  } cases[] = {
      {bert, {101, 7, 8, 102}, 2},
      {{{"type", "ByteLevel"}, {"trim_offsets", true}}, {7, 8}, 0},
      {template_end, {7, 8, 1, 2}, 2},
      {{{"type", "Sequence"}, {"processors", {{{"type", "ByteLevel"}}, template_end}}}, {7, 8, 1, 2}, 2},
  };
  for (const Case& c : cases) {
    auto processor = detail::parse_post_processor(c.component, "t");
    ASSERT_TRUE(processor) << processor.error();
    Ids ids = {7, 8};
    processor->apply(ids);
    EXPECT_EQ(ids, c.want) << c.component.dump();
    EXPECT_EQ(processor->added, c.added) << c.component.dump();
  }
}

TEST(Tokenizer, AddedTokensStripAndStandAsWords) {
  // The added ids 5 and 6 follow the vocabulary's 0 to 4 and aren't in it. There is no end-of-word
  // suffix and there are no merges, so ordinary words come out letter by letter: "cats" is c, a,
  // t, s, or 1, 0, 2, 3. With no post-processor, asking for special tokens adds nothing.
  Json definition = {
      {"added_tokens",
       {{{"id", 5}, {"content", "<mask>"}, {"lstrip", true}, {"rstrip", true}, {"special", true}},
        {{"id", 6}, {"content", "cat"}, {"single_word", true}, {"special", false}, {"normalized", false}}}},
      {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
      {"model", {{"type", "BPE"}, {"vocab", vocab_of({"a", "c", "t", "s", "x"})}, {"merges", Json::array()}}}};
  const Tokenizer tokenizer = parsed(definition);
  EXPECT_EQ(*tokenizer.encode("a <mask> a", true), (Ids{0, 5, 0}));
  EXPECT_EQ(*tokenizer.encode("a cat", true), (Ids{0, 6}));
  EXPECT_EQ(*tokenizer.encode("cats", true), (Ids{1, 0, 2, 3}));  // not a word of its own
}

TEST(Tokenizer, ContinuingSubwordsAndUnknownsWithoutFusing) {
  // Without a pre-tokenizer the text is one piece, so letters after the first carry "##". "und"
  // starts as u, ##n, ##d; a merge drops the prefix of its right half, giving "un" and then "und",
  // id 5. "fuse_unk" is left out, so the two x's give two unknowns.
  const Json definition = {
      {"model",
       {{"type", "BPE"},
        {"vocab", vocab_of({"[UNK]", "u", "##n", "un", "##d", "und"})},
        {"merges", {"u ##n", "un ##d"}},
        {"continuing_subword_prefix", "##"},
        {"unk_token", "[UNK]"}}}};
  const Tokenizer tokenizer = parsed(definition);
  EXPECT_EQ(*tokenizer.encode("und", true), (Ids{5}));
  EXPECT_EQ(*tokenizer.encode("uxx", true), (Ids{1, 0, 0}));
}

TEST(Tokenizer, FilesThatDontReadSayWhy) {
  // Starts from a fresh working definition each time, so the replaced key is the sole cause of the
  // failure.
  auto model_with = [](const char* key, Json value) {
    Json definition = clip_style();
    definition["model"][key] = std::move(value);
    return definition.dump();
  };
  Json bad_regex = clip_style();
  bad_regex["pre_tokenizer"]["pretokenizers"][0]["pattern"] = {{"Regex", "([a-z]"}};
  Json unknown_pre = clip_style();
  unknown_pre["pre_tokenizer"] = {{"type", "BertPreTokenizer"}};
  Json unknown_model = clip_style();
  unknown_model["model"]["type"] = "WordPiece";
  Json unknown_post = clip_style();
  unknown_post["post_processor"] = {{"type", "Unigram"}};
  // Built on the other style because this one has a template. "<eos>" remains in the vocabulary
  // and the added tokens, so the case shows that the template looks only in its own list.
  Json missing_special = siglip_style();
  missing_special["post_processor"]["special_tokens"].erase("<eos>");
  // "want" is the start of the message, as some messages go on with the details of the JSON or
  // regular expression library. The 300 nested brackets are well formed but too deep, and are
  // reported as not being JSON. Merges are numbered from 1. Replacing the vocabulary also takes
  // away the tokens the merges use, so those two cases rely on the vocabulary being checked first.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"{ not json", "tokenizer.json isn't JSON: "},
      {"[]", "tokenizer.json isn't a tokenizer definition"},
      {std::string(300, '[') + std::string(300, ']'), "tokenizer.json isn't JSON: "},
      {unknown_pre.dump(), "BertPreTokenizer isn't supported"},
      {unknown_model.dump(), "WordPiece isn't supported"},
      {unknown_post.dump(), "Unigram isn't supported"},
      {bad_regex.dump(), "tokenizer.json: its regular expression ([a-z] doesn't compile: "},
      {model_with("vocab", {{"a", -1}}), "tokenizer.json: its vocabulary doesn't parse: the id of \"a\" isn't a whole number"},
      {model_with("vocab", {1, 2}), "tokenizer.json: its vocabulary doesn't parse: it isn't a map of tokens to ids"},
      {model_with("merges", {"p h o"}), "tokenizer.json: its merges don't parse: merge 1 (\"p h o\") isn't two tokens"},
      {model_with("merges", {"p q"}),
       "tokenizer.json: its merges don't parse: merge 1 uses \"q\", which isn't in the vocabulary"},
      {model_with("merges", Json::array({Json::array({"p", 3})})), "tokenizer.json: its merges don't parse: merge 1 isn't two tokens"},
      {missing_special.dump(), "tokenizer.json: its template uses the special token \"<eos>\", which it doesn't list"},
  };
  for (const Case& c : cases) {
    auto made = Tokenizer::parse(c.json, "tokenizer.json");
    // A parse that succeeds has no error to print, so the expected message names the case.
    ASSERT_FALSE(made) << c.want;
    EXPECT_TRUE(made.error().starts_with(c.want)) << made.error();
  }

  // The directory is new and empty, so the file can't exist; the message is compared whole, with
  // the path in front of the system's reason.
  quenwick_base::testing::TempDir dir("sense");
  auto missing = Tokenizer::read(dir / "tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "tokenizer.json").string() + ": No such file or directory (os error 2)");
}

// Oniguruma's library also defines regcomp and regexec; loaded with the tokenizer's regular
// expressions, it must leave the C library's to every other user in the process.
TEST(Tokenizer, ThePosixRegularExpressionsStayTheCLibrarys) {
  // Comes first, so that the tokenizer's expressions have been compiled and run before the C
  // library's functions are called.
  ASSERT_TRUE(parsed(clip_style()).encode("it's a photo", true));
  regex_t re;
  // REG_EXTENDED makes "+" a repetition, and REG_NOSUB means no match positions are wanted, hence
  // the 0 and nullptr below. "looop" ends its text and matches; in "a lop!" the "!" keeps "$" from
  // matching.
  ASSERT_EQ(::regcomp(&re, "lo+p$", REG_EXTENDED | REG_NOSUB), 0);
  EXPECT_EQ(::regexec(&re, "a looop", 0, nullptr, 0), 0);
  EXPECT_EQ(::regexec(&re, "a lop!", 0, nullptr, 0), REG_NOMATCH);
  ::regfree(&re);
}

TEST(Tokenizer, TextThatIsntUtf8ReadsAsReplacementCharacters) {
  // The vocabulary has no token for the raw byte FF and names no unknown token, so the expected
  // ids can only come from the three bytes of the replacement character.
  const Json definition = {
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
      {"model", {{"type", "BPE"}, {"vocab", vocab_of({"a", "\xC3\xAF", "\xC2\xBF", "\xC2\xBD"})}, {"merges", Json::array()}}}};
  // U+FFFD is EF BF BD: "ï", "¿", "½" in the byte-level alphabet.
  EXPECT_EQ(*parsed(definition).encode("a\xFF", true), (Ids{0, 1, 2, 3}));
}

}  // namespace
}  // namespace quenwick_sense::tokenizer
