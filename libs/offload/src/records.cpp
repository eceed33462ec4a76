#include "quenwick_offload/records.hpp"

#include <fmt/format.h>

#include "quenwick_base/utf8.hpp"
#include "json_text.hpp"

namespace quenwick_offload::engine {

std::string default_tool() { return "Quenwick"; }
std::string default_report_folder() { return "Quenwick Offload"; }

std::expected<std::string, std::string> write_plan(const Plan& plan) {
  auto check = [](const io::Path& p) { return quenwick_base::is_utf8(p.native()); };
  bool ok = check(plan.source) && check(plan.journal);
  for (const auto& d : plan.dests) ok = ok && check(d);
  if (!ok) return std::unexpected("a path of the plan isn't valid UTF-8");
  return to_pretty(plan);
}

namespace {

// One file record as the outcome's pretty form holds it (its lines four deeper than the list's
// own), made directly rather than through a JSON tree. False, with `out` as it was, for a text
// that isn't UTF-8: the general writer then decides what it becomes.
bool put_file_pretty(std::string& out, const FileResult& f) {
  const std::size_t was = out.size();
  bool ok = true;
  out += "{\n      \"rel\": ";
  ok = put_json_text(out, f.rel);
  out += fmt::format(",\n      \"size\": {},\n      \"sourceHash\": ", f.size);
  if (f.source_hash) {
    ok = ok && put_json_text(out, *f.source_hash);
  } else {
    out += "null";
  }
  out += f.source_verified ? ",\n      \"sourceVerified\": true" : ",\n      \"sourceVerified\": false";
  if (f.dests.empty()) {
    out += ",\n      \"dests\": []";
  } else {
    out += ",\n      \"dests\": [";
    for (std::size_t i = 0; i < f.dests.size() && ok; ++i) {
      out += i ? ",\n        {\n          \"state\": " : "\n        {\n          \"state\": ";
      const DestState& s = f.dests[i];
      if (const auto* v = std::get_if<Verified>(&s)) {
        out += "\"verified\",\n          \"hash\": ";
        ok = put_json_text(out, v->hash);
        out += v->existing ? ",\n          \"existing\": true" : ",\n          \"existing\": false";
      } else if (const auto* e = std::get_if<Failed>(&s)) {
        out += "\"failed\",\n          \"reason\": ";
        ok = put_json_text(out, e->reason);
      } else {
        out += "\"pending\"";
      }
      out += "\n        }";
    }
    out += "\n      ]";
  }
  out += "\n    }";
  if (!ok) out.resize(was);
  return ok;
}

}  // namespace

void outcome_pretty_streamed(Outcome& outcome, const std::function<void(std::string_view)>& sink) {
  struct PutBack {
    Outcome& outcome;
    std::vector<FileResult> files;
    ~PutBack() { outcome.files = std::move(files); }
  } put_back{outcome, std::move(outcome.files)};
  outcome.files.clear();
  const std::vector<FileResult>& files = put_back.files;
  const std::string head = to_pretty(outcome);
  // The pretty form writes an empty list as "[]", and a key of the outer object on a line of its
  // own indented by two: this is where the file records go. No text value can hold a line break.
  constexpr std::string_view kEmpty = "\n  \"files\": []";
  const std::size_t at = head.find(kEmpty);
  if (files.empty() || at == std::string::npos || head.find(kEmpty, at + 1) != std::string::npos) {
    outcome.files = std::move(put_back.files);
    put_back.files.clear();
    const std::string whole = to_pretty(outcome);
    put_back.files = std::move(outcome.files);
    sink(whole);
    return;
  }
  std::string out;
  out.append(head, 0, at);
  out += "\n  \"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each record as the list would write it: on a line of its own, four deeper than the list.
    out += "\n    ";
    if (!put_file_pretty(out, files[i])) {
      const std::string one = to_pretty(files[i]);
      for (const char c : one) {
        out += c;
        if (c == '\n') out += "    ";
      }
    }
    if (i + 1 < files.size()) out += ',';
    if (out.size() >= kStreamBlock) {
      sink(out);
      out.clear();
    }
  }
  out += "\n  ]";
  out.append(head, at + kEmpty.size());
  sink(out);
}

std::string outcome_pretty(Outcome& outcome) {
  std::string whole;
  outcome_pretty_streamed(outcome, [&](std::string_view block) { whole += block; });
  return whole;
}

std::expected<Plan, std::string> read_plan(std::string_view text) { return quenwick_json::from_text<Plan>(text); }

std::expected<Outcome, std::string> read_outcome(std::string_view text) {
  return quenwick_json::from_text<Outcome>(text);
}

}  // namespace quenwick_offload::engine

namespace quenwick_json {

using quenwick_offload::engine::DestState;
using quenwick_offload::engine::Failed;
using quenwick_offload::engine::Pending;
using quenwick_offload::engine::Verified;

Decoded<DestState> Codec<DestState>::read(const Json& v) {
  if (!v.is_object()) return std::unexpected(DecodeError{{}, invalid_type(v, "a destination state")});
  auto state = v.find("state");
  if (state == v.end()) return std::unexpected(DecodeError{"state", "missing field `state`", true});
  if (!state->is_string()) return std::unexpected(DecodeError{"state", invalid_type(*state, "a string")});
  const auto& name = state->get_ref<const std::string&>();
  auto field = [&](const char* key) -> Decoded<const Json*> {
    auto it = v.find(key);
    if (it == v.end()) return std::unexpected(DecodeError{key, fmt::format("missing field `{}`", key), true});
    return &*it;
  };
  if (name == "pending") return Pending{};
  if (name == "verified") {
    auto hash = field("hash");
    if (!hash) return std::unexpected(hash.error());
    auto existing = field("existing");
    if (!existing) return std::unexpected(existing.error());
    auto h = Codec<std::string>::read(**hash);
    if (!h) return std::unexpected(DecodeError{"hash", h.error().reason});
    auto e = Codec<bool>::read(**existing);
    if (!e) return std::unexpected(DecodeError{"existing", e.error().reason});
    return Verified{std::move(*h), *e};
  }
  if (name == "failed") {
    auto reason = field("reason");
    if (!reason) return std::unexpected(reason.error());
    auto r = Codec<std::string>::read(**reason);
    if (!r) return std::unexpected(DecodeError{"reason", r.error().reason});
    return Failed{std::move(*r)};
  }
  return std::unexpected(
      DecodeError{"state", "unknown variant `" + name + "`, expected one of `verified`, `failed`, `pending`"});
}

Json Codec<DestState>::write(const DestState& s) {
  Json o = Json::object();
  if (const auto* v = std::get_if<Verified>(&s)) {
    o["state"] = "verified";
    o["hash"] = v->hash;
    o["existing"] = v->existing;
  } else if (const auto* f = std::get_if<Failed>(&s)) {
    o["state"] = "failed";
    o["reason"] = f->reason;
  } else {
    o["state"] = "pending";
  }
  return o;
}

}  // namespace quenwick_json
