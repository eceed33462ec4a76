/*
 * Translates Status to and from its JSON names, and wraps the general record reading and writing
 * for CardEvidence and StartArgs so that absent values are left out where their format asks for
 * it.
 */
#include "offload_cmd/records.hpp"

namespace {

using quenwick_json::Decoded;
using quenwick_json::DecodeError;
using quenwick_json::Json;
using namespace quenwick_lib::offload_cmd;

// Drops the keys written as null: for records whose absent values are left out.
Json without_nulls(Json o) {
  // erase gives the iterator after the removed key, so the loop must not step again then. Only
  // top-level keys are looked at.
  for (auto it = o.begin(); it != o.end();) {
    if (it.value().is_null()) it = o.erase(it);
    else ++it;
  }
  return o;
}

}  // namespace

Decoded<Status> quenwick_json::Codec<Status>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(DecodeError{{}, invalid_type(v, "a string")});
  const auto& text = v.get_ref<const std::string&>();
  if (text == "running") return Status::running;
  if (text == "done") return Status::done;
  if (text == "stopped") return Status::stopped;
  if (text == "failed") return Status::failed;
  return std::unexpected(
      DecodeError{{}, "unknown variant `" + text + "`, expected one of `running`, `done`, `stopped`, `failed`"});
}

// These names must stay those that read accepts, or a saved history can't be loaded.
Json quenwick_json::Codec<Status>::write(Status v) {
  switch (v) {
    case Status::running: return "running";
    case Status::done: return "done";
    case Status::stopped: return "stopped";
    case Status::failed: return "failed";
  }
  return "failed";
}

Decoded<CardEvidence> quenwick_json::Codec<CardEvidence>::read(const Json& v) {
  return read_record<CardEvidence>(v, "struct CardEvidence");
}

Json quenwick_json::Codec<CardEvidence>::write(const CardEvidence& v) { return without_nulls(write_record(v)); }

Decoded<StartArgs> quenwick_json::Codec<StartArgs>::read(const Json& v) {
  return read_record<StartArgs>(v, "struct StartArgs");
}

Json quenwick_json::Codec<StartArgs>::write(const StartArgs& v) {
  Json o = write_record(v);
  // write_record puts an absent branding in as null, so the key is taken out again; without_nulls
  // would drop the other optional keys too.
  if (!v.branding) o.erase("branding");
  return o;
}
