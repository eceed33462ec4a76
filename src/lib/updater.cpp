/*
 * Looks for a newer version and installs it. `check` fetches the manifest and keeps it in
 * `pending_`; `download_and_install` needs that, saves the archive beside the install folder,
 * verifies its signature and only then has it unpacked; after that `restart_program` names the new
 * program. `mu_` guards `pending_`, `busy_` and `installed_program_`, and isn't held during a
 * transfer, so other calls don't wait for the network.
 */
#include "lib/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "lib/http.hpp"
#include "lib/updater_internal.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::updater {

namespace fs = std::filesystem;
using detail::kProgramInRoot;
using quenwick_base::trim;
using quenwick_base::os_error;

namespace {

constexpr std::chrono::milliseconds kDownloadLimit = std::chrono::hours(1);

bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") || url.starts_with("http://localhost:");
}

}  // namespace

// ---- versions

std::optional<Version> parse_version(std::string_view text) {
  // "v1.2.0-beta.1+7" loses the "v" and the "+7", then splits into the numbers 1, 2, 0 and the
  // pre-release parts "beta" and "1". The "+" part is cut first because it may hold a "-" of its
  // own.
  text = trim(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);  // build metadata
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      auto dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  if (core.empty()) return std::nullopt;
  while (true) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    // Eighteen digits always fit in 64 bits, so `stoull` can't throw here.
    if (part.empty() || part.size() > 18 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    v.numbers.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return v;
}

// Returns -1, 0 or 1 for older, equal or newer. Missing numbers count as 0, which makes "1.2"
// equal to "1.2.0".
int compare(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, the version without a pre-release part is the newer one: "1.2.0" comes
  // after "1.2.0-beta".
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  auto numeric = [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool nx = numeric(x), ny = numeric(y);
    // Compared by length and then as text, so "10" comes after "9" and no length of number can
    // overflow.
    if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    // A numeric part sorts before a worded one, so "1.0.0-1" is older than "1.0.0-beta".
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // Each shared part was equal, so the longer list is the newer: "beta.1" comes after "beta".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// A version that can't be parsed, on either side, counts as not newer, so no update is offered on
// a guess.
bool is_newer(std::string_view candidate, std::string_view running) {
  auto c = parse_version(candidate);
  auto r = parse_version(running);
  return c && r && compare(*c, *r) > 0;
}

// ---- manifest

std::expected<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform) {
  auto json = quenwick_json::parse(text);
  if (!json || !json->is_object()) return std::unexpected("The update server's manifest isn't JSON");
  const Json& j = *json;
  // A missing key and a value of another type both give an empty text; the checks below turn that
  // into an error for the fields that are required.
  auto text_of = [&](const Json& obj, const char* key) -> std::string {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Manifest m;
  m.version = text_of(j, "version");
  m.notes = text_of(j, "notes");
  m.pub_date = text_of(j, "pub_date");
  if (!parse_version(m.version)) return std::unexpected("The update server's manifest has no valid version");
  auto platforms = j.find("platforms");
  // The entry must be known to exist before it's read: indexing a constant object adds no missing
  // key.
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(std::string(platform)) ||
      !(*platforms)[std::string(platform)].is_object())
    return std::unexpected(fmt::format("The update server offers nothing for {}", platform));
  const Json& p = (*platforms)[std::string(platform)];
  m.url = text_of(p, "url");
  m.signature = text_of(p, "signature");
  if (m.url.empty() || m.signature.empty()) return std::unexpected(fmt::format("The update server's entry for {} is incomplete", platform));
  return m;
}

// ---- the updater

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

Status Updater::address_allowed(std::string_view url) const {
  if (url.starts_with("https://") && url.size() > 8) return {};
  if (settings_.loopback_http && is_loopback_http(url)) return {};
  return std::unexpected(fmt::format("Updates come only over HTTPS, not from {}", url));
}

std::expected<std::optional<Update>, std::string> Updater::check() {
  if (settings_.endpoint.empty() || settings_.public_key.empty()) return std::unexpected("This build of Quenwick has no update server");
  if (auto a = address_allowed(settings_.endpoint); !a) return std::unexpected(a.error());
  auto client = http();
  if (!client) return std::unexpected(client.error());
  HttpRequest req;
  req.url = settings_.endpoint;
  // Plain HTTP is let through only when the settings allow loopback, matching `address_allowed`.
  req.https_only = !settings_.loopback_http;
  auto res = (*client)->send(req);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return std::unexpected(fmt::format("The update server answered {}", res->status));
  auto manifest = read_manifest(res->body);
  if (!manifest) return std::unexpected(manifest.error());
  // Taken only once the answer is in. Every failure before this point leaves an earlier `pending_`
  // untouched.
  std::lock_guard lock(mu_);
  if (!is_newer(manifest->version, settings_.running_version)) {
    // Drops an update found earlier, so that it can't be installed after the server has stopped
    // offering anything newer.
    pending_.reset();
    return std::optional<Update>();
  }
  // The manifest's download address is held to the same rule as the endpoint, whatever server sent
  // it.
  if (auto a = address_allowed(manifest->url); !a) return std::unexpected(a.error());
  pending_ = *manifest;
  return std::optional<Update>(Update{manifest->version, settings_.running_version, manifest->notes, manifest->pub_date});
}

Status Updater::download_and_install(const Progress& progress) {
  Manifest m;
  {
    std::lock_guard lock(mu_);
    if (busy_) return std::unexpected("An update is already being downloaded");
    if (!pending_) return std::unexpected("There's no update to install; check for one first");
    if (settings_.install_root.empty())
      return std::unexpected("This copy of Quenwick wasn't installed from Quenwick's own download, so it can't update itself; update it the way it was installed");
    busy_ = true;
    // Works on a copy, because a `check` during the download may replace or clear `pending_`.
    m = *pending_;
  }
  // Clears `busy_` on each way out from here. It's created after the refusals above, so a refused
  // second call can't clear the flag of the download that is running.
  struct Done {
    Updater* u;
    ~Done() {
      std::lock_guard lock(u->mu_);
      u->busy_ = false;
    }
  } done{this};

  // Both are read before anything is fetched, so a build without a usable key downloads nothing.
  auto key = read_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto sig = read_signature(m.signature);
  if (!sig) return std::unexpected(sig.error());
  if (auto a = address_allowed(m.url); !a) return std::unexpected(a.error());

  const fs::path root = settings_.install_root;
  // For "/opt/quenwick" and process 42 this is "/opt/.quenwick.download-42": in the parent folder,
  // so outside the tree being replaced, and with a name of its own for each process.
  const fs::path download = root.parent_path() / fmt::format(".{}.download-{}", root.filename().string(), ::getpid());
  ::unlink(download.c_str());
  auto created = quenwick_base::create_new(download, 0600);
  if (!created) return std::unexpected(fmt::format("Couldn't save the download beside {}: {}", root.string(), created.error().text));
  quenwick_base::Fd fd = std::move(*created);
  // Removes the download on success and failure alike. It's destroyed before `done`, so the file
  // is gone by the time `busy_` allows another download.
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() { ::unlink(p.c_str()); }
  } cleanup{download};

  auto client = http();
  if (!client) return std::unexpected(client.error());
  // A whole install folder over a field connection takes far longer than a command's request.
  (*client)->set_timeout(kDownloadLimit);
  std::optional<quenwick_base::SystemError> write_error;
  HttpRequest req;
  req.url = m.url;
  req.https_only = !settings_.loopback_http;
  req.on_body = [&](std::string_view chunk, std::uint64_t length) {
    if (auto w = quenwick_base::write_all(fd.get(), chunk); !w) {
      // Kept aside because the callback can only answer true or false. It's checked before the
      // result of `send`, so a full disk is reported as such.
      write_error = w.error();
      return false;
    }
    if (progress) progress(chunk.size(), length);
    return true;
  };
  auto res = (*client)->send(req);
  const int sync_rc = ::fsync(fd.get());
  // Saved at once, since closing the file may change `errno`.
  const int sync_errno = errno;
  (void)fd.close();
  if (write_error) return std::unexpected(fmt::format("Couldn't save the download: {}", write_error->text));
  if (!res) return std::unexpected(res.error());
  // Judged after the transfer; whatever body was saved along with another status is removed by
  // `cleanup`.
  if (res->status != 200) return std::unexpected(fmt::format("The update server answered {}", res->status));
  if (sync_rc != 0) return std::unexpected(fmt::format("Couldn't save the download: {}", os_error(sync_errno)));

  // Nothing of the download is unpacked before its signature checks out.
  if (auto v = verify_file(*key, *sig, download); !v) return std::unexpected(v.error());
  if (auto s = install_archive(download, root, m.version, settings_.running_version); !s) return std::unexpected(s.error());
  // Declared after `done` and so released before it; otherwise the destructor of `done` would wait
  // for a mutex this thread already holds.
  std::lock_guard lock(mu_);
  installed_program_ = root / kProgramInRoot;
  pending_.reset();
  return {};
}

// Until an install has succeeded in this process, the answer is the program that is running now.
fs::path Updater::restart_program() const {
  std::lock_guard lock(mu_);
  return installed_program_.empty() ? fs::path("/proc/self/exe") : installed_program_;
}

Updater& process_updater() {
  // Built on the first call and shared from then on, so an update found by one command is still
  // pending when another installs it.
  static Updater updater(built_in_settings());
  return updater;
}

}  // namespace quenwick_lib::updater
