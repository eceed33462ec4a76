/*
 * Checks a called name against one fixed list, finds the handler registered for it and runs it. A
 * call goes from handle_call to dispatch, which either runs the handler at once or hands it to the
 * runtime as a task; both ways pass through run_guarded, and the result goes to the call's Reply.
 * Copies of a Reply share one state, which lets just the first answer through. The table has no
 * lock, so handlers must be added before calls can come in from other threads.
 */
#include "lib/commands.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "lib/app.hpp"

namespace quenwick_lib {

namespace {

// Every command the page may call. A name is added here once; its handler is registered
// by the feature that owns it, through the program's registry (shell/registry.cpp), as that
// feature is built.
constexpr CommandName kNames[] = {
    // App shell and command dispatch
    {"take_opened_files", true},
    {"offshoot_script", true},
    {"load_app_file", false},
    {"save_app_file", false},
    {"read_file_base64", false},
    {"read_text_file", false},
    {"write_text_file", false},
    {"file_exists", false},
    {"reveal_in_finder", false},
    {"read_logo", false},
    {"print_report", false},
    {"open_report", false},
    {"open_url", false},
    {"open_problem_report", false},
    {"open_site", false},
    {"default_work_dir", false},
    // Offload control
    {"read_offload_records", false},
    {"offload_inbox_list", false},
    {"offload_inbox_done", false},
    {"is_camera_card", false},
    {"offload_volumes", false},
    {"offload_check_card", false},
    {"offload_check_dests", false},
    {"offload_start", false},
    {"offload_resume", false},
    {"offload_live", false},
    {"offload_queue_get", false},
    {"offload_queue_add", false},
    {"offload_queue_edit", false},
    {"offload_queue_start", false},
    {"offload_find_cards", false},
    {"offload_setup_check", false},
    {"offload_speeds", false},
    {"offload_card_camera", false},
    {"offload_seen", true},
    {"offload_ack", false},
    {"offload_cancel", true},
    {"offload_history", false},
    {"offload_outcome", false},
    {"offload_eject", false},
    {"offload_protect", false},
    // Field days, jobs and library
    {"library_index_job", false},
    {"library_search", false},
    {"library_jobs", false},
    {"library_remove_job", false},
    {"write_track_file", false},
    {"field_info", false},
    {"field_folder", false},
    {"set_field_folder", false},
    {"write_field_places", false},
    // Photo metadata
    {"exiftool_version", false},
    {"folder_signature", false},
    {"scan_raws", false},
    {"read_photo", false},
    {"geotag", false},
    {"write_tags", false},
    {"write_still_sidecars", false},
    {"ensure_still_sidecars", false},
    {"still_pairs", true},
    {"write_metadata", false},
    {"write_metadata_batch", false},
    {"space_check", false},
    {"write_check", false},
    {"restore_originals", false},
    {"delete_backups", false},
    // Previews, RAW decoding, development and picker
    {"extract_preview", false},
    {"extract_previews", false},
    {"picker_info", false},
    {"picker_jpeg", false},
    {"develop_probe", false},
    {"develop_render", false},
    {"develop_neutral", false},
    {"develop_auto", false},
    {"develop_thumb", false},
    {"develop_export", false},
    {"trash_plan", false},
    {"trash_files", false},
    {"untrash_files", false},
    {"thumbnails", false},
    {"copy_selects", false},
    // Image tagging and cloud AI
    {"api_key_status", false},
    {"save_api_key", false},
    {"delete_api_key", false},
    {"test_api_key", false},
    {"vision_version", false},
    {"vision_classify", false},
    {"vision_faces", false},
    {"tag_image", false},
    {"write_prompt", false},
    {"transcribe_clip", false},
    // Video clips, sound and camera metadata
    {"scan_videos", false},
    {"extract_frames", false},
    // On-device analysis
    {"sense_shots", false},
    {"sense_remove", false},
    {"sense_cancel", true},
    {"sense_install", false},
    {"sense_status", false},
    // Conservation and places
    {"read_shapefile", false},
    {"reverse_geocode", false},
    {"protected_area", false},
    {"nearby_names", false},
    {"gundi_upload", false},
    {"gundi_post_event", false},
    {"gundi_key_delete", false},
    {"gundi_key_status", false},
    {"gundi_key_save", false},
    {"cons_suggest_incident", false},
    {"cons_reveal", false},
    {"cons_write_export", false},
    {"copy_verified", false},
    {"er_upload_file", false},
    {"er_post_event", false},
    {"er_event_types", false},
    {"er_token_delete", false},
    {"er_token_status", false},
    {"er_token_save", false},
    // Shoot sync and crew sharing
    {"pack_key_load", false},
    {"pack_key_save", false},
    {"shoot_folder_cards", false},
    {"shoot_pack_load", false},
    {"shoot_pack_save", false},
    {"shoot_reports", false},
    {"shoot_member_forget", false},
    {"shoot_device_block", false},
    {"shoot_members", false},
    {"shoot_inbox_scan", false},
    {"shoot_bundle_add", false},
    {"shoot_folder_write", false},
    {"shoot_folder_scan", false},
    {"shoot_folder_create", false},
    {"crew_relay_day", false},
    {"crew_relay_forget", false},
    {"crew_relay_save", false},
    {"crew_relay_load", false},
    {"shoot_key_forget", false},
    {"shoot_key_restore", false},
    {"shoot_key_status", false},
    {"shoot_key_new", false},
    // Phone link
    {"phone_forget", false},
    {"phone_list", false},
    {"phone_sync", false},
    {"phone_pair", false},
    {"phone_probe", false},
    {"phone_find", false},
};

// A name added to or taken from the list stops the build until this count is changed too.
static_assert(std::size(kNames) == 144);

// Lengths of the shortest and longest names, such as "geotag" and "cons_suggest_incident". A
// listed name outside these bounds would not be found, and registering it would abort, so they
// must widen with the list.
constexpr std::size_t kShortest = 6;
constexpr std::size_t kLongest = 21;

// Gives the address of the list's own entry, so two look-ups of one name yield the same pointer
// and the table can compare pointers.
const CommandName* known(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& n : kNames)
    if (n.name == name) return &n;
  return nullptr;
}

}  // namespace

// Shared by the copies of one Reply and destroyed with the last of them. If none has answered by
// then, the destructor does. `fn` must not throw there: an exception leaving this destructor ends
// the program.
struct Reply::State {
  Fn fn;
  // Atomic because copies may be used on different threads; exchange gives false to one caller
  // only, and that one may call fn.
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && fn) fn(std::unexpected(std::string("The command ended without an answer.")));
  }
};

Reply::Reply(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

void Reply::operator()(CommandResult result) const {
  // The flag is set before fn runs, so a second answer is dropped even if it comes while the first
  // is being delivered.
  if (state_->done.exchange(true)) return;
  state_->fn(std::move(result));
}

std::span<const CommandName> command_names() { return kNames; }

void CommandTable::add(std::string_view name, Handler handler) {
  const CommandName* n = known(name);
  // A wrong name stops the program at registration, not when the page first calls it.
  if (!n) {
    fmt::print(stderr, "quenwick: no command is named {}\n", name);
    std::abort();
  }
  for (const auto& e : entries_)
    if (e.name == n) {
      fmt::print(stderr, "quenwick: command {} registered twice\n", name);
      std::abort();
    }
  entries_.push_back({n, std::move(handler)});
}

// A name off the list and one without a handler look the same here: both give nullptr, and
// `synchronous` is then left as it was.
const CommandTable::Handler* CommandTable::find(std::string_view name, bool* synchronous) const {
  const CommandName* n = known(name);
  if (!n) return nullptr;
  for (const auto& e : entries_)
    if (e.name == n) {
      if (synchronous) *synchronous = n->synchronous;
      return &e.handler;
    }
  return nullptr;
}

CommandResult run_guarded(const CommandTable::Handler& handler, std::string_view name, const Json& args, CallContext& ctx) {
  try {
    return handler(args, ctx);
  } catch (const std::exception& e) {
    fmt::print(stderr, "quenwick: command {} failed unexpectedly: {}\n", name, e.what());
    // The page gets the text without the JSON library's prefix; standard error keeps it whole.
    return std::unexpected(fmt::format("Quenwick hit an unexpected problem: {}", quenwick_json::library_text(e.what())));
  } catch (...) {
    // Reached for thrown values outside std::exception, which carry no text to show.
    fmt::print(stderr, "quenwick: command {} failed unexpectedly\n", name);
    return std::unexpected(std::string("Quenwick hit an unexpected problem."));
  }
}

bool dispatch(App& app, Call& call) {
  bool synchronous = false;
  const CommandTable::Handler* handler = app.commands().find(call.name, &synchronous);
  // Leaves before anything is moved out of `call`, so the caller can still use its name and reply.
  if (!handler) return false;
  if (synchronous) {
    CallContext ctx{app, call.window};
    call.reply(run_guarded(*handler, call.name, call.args, ctx));
    return true;
  }
  // The task may run after `call` is gone, so it owns its name, arguments, window and reply.
  // `handler` points into the table and `app` is a reference, so both must outlive the task.
  // Should the task be thrown away unrun, its captured reply answers with an error.
  app.runtime().spawn([&app, handler, name = call.name, args = std::move(call.args), window = call.window,
                       reply = call.reply]() {
    CallContext ctx{app, window};
    reply(run_guarded(*handler, name, args, ctx));
  });
  // True means taken on, not finished: a task's answer may still be to come.
  return true;
}

void handle_call(App& app, Call call) {
  if (!dispatch(app, call)) call.reply(std::unexpected(fmt::format("Command {} not found", call.name)));
}

}  // namespace quenwick_lib
