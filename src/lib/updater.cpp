#include "lib/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/http.hpp"
#include "lib/updater_settings.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::updater {

namespace fs = std::filesystem;
using quenwick_base::os_error;

namespace {

constexpr std::string_view kMarker = ".quenwick-install";
constexpr std::string_view kProgramInRoot = "bin/quenwick";
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A signature over the whole file ("Ed") needs the file in memory: updates stay far below this.
constexpr std::uintmax_t kLegacySignedLimit = 1ull << 30;
// The install marker holds a version on its first line; anything this long is not one.
constexpr std::uint64_t kMarkerLimit = 1ull << 20;
constexpr std::chrono::milliseconds kDownloadLimit = std::chrono::hours(1);


std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Strict Base64 (standard alphabet, padding required); nothing on malformed text.
std::optional<std::string> base64_decode(std::string_view in) {
  in = trim(in);
  if (in.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const std::array<unsigned char, 64>& sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The signature over the message (or its digest), then the global signature over the
// signature and the trusted comment.
Status check_signatures(const PublicKey& key, const Signature& sig, std::string_view signed_bytes) {
  const std::string_view refused = "The update's signature doesn't match, so it may be damaged or not from Quenwick's maker; nothing was installed";
  if (sig.key_id != key.key_id) return std::unexpected("The update was signed with a key this copy of Quenwick doesn't trust; nothing was installed");
  if (!ed25519_verify(key, sig.signature, signed_bytes)) return std::unexpected(std::string(refused));
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key, sig.global_signature, global)) return std::unexpected(std::string(refused));
  return {};
}

std::expected<std::string, std::string> blake2b512_of_file(const fs::path& file) {
  auto opened = quenwick_base::open_regular(file, true);
  if (!opened) return std::unexpected(fmt::format("Couldn't read the download: {}", opened.error().text));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::unexpected("BLAKE2b-512 isn't available");
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(opened->fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Couldn't read the download: {}", os_error(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// The first line of a small text file, trimmed; empty when it can't be read.
std::string first_line_of_file(const fs::path& file) {
  auto text = quenwick_base::read_file(file, {.limit = kMarkerLimit});
  if (!text) return {};
  std::string_view all(*text);
  return std::string(trim(all.substr(0, all.find('\n'))));
}

bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") || url.starts_with("http://localhost:");
}

// Unpacks every entry under `into` (a canonical path: libarchive refuses to write through any
// symbolic link on the way), refusing absolute paths, ".." and links leading out.
Status unpack(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, int (*)(archive*)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(fmt::format("The update isn't a readable archive: {}", archive_error_string(in.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(fmt::format("The update's archive is damaged: {}", archive_error_string(in.get())));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    fs::path rel = fs::path(name).lexically_normal();
    if (name.empty() || rel.is_absolute() || rel.empty() || *rel.begin() == "..")
      return std::unexpected(fmt::format("The update's archive holds a path outside its folder: {}", name));
    if (rel == ".") continue;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return std::unexpected(fmt::format("The update's archive holds something that isn't a file or folder: {}", name));
    const std::string target = (into / rel).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (const char* hard = archive_entry_hardlink(entry)) {
      fs::path h = fs::path(hard).lexically_normal();
      if (h.is_absolute() || h.empty() || *h.begin() == "..")
        return std::unexpected(fmt::format("The update's archive holds a link outside its folder: {}", name));
      archive_entry_set_hardlink(entry, (into / h).string().c_str());
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
    const void* block;
    size_t size;
    la_int64_t offset;
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
    }
    if (rc != ARCHIVE_EOF) return std::unexpected(fmt::format("The update's archive is damaged: {}", archive_error_string(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
  }
  return {};
}

// Swaps the new folder in: one exchange when the file system offers it, else two renames
// with the old folder put back if the second fails.
Status swap_in(const fs::path& staged, const fs::path& root, const fs::path& previous) {
  std::error_code ec;
  fs::remove_all(previous, ec);
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    if (::rename(staged.c_str(), previous.c_str()) != 0) fs::remove_all(staged, ec);
    return {};
  }
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(err)));
  if (::rename(root.c_str(), previous.c_str()) != 0)
    return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(errno)));
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    const int e2 = errno;
    ::rename(previous.c_str(), root.c_str());
    return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(e2)));
  }
  return {};
}

}  // namespace

// ---- versions

std::optional<Version> parse_version(std::string_view text) {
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
    if (part.empty() || part.size() > 18 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    v.numbers.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  auto numeric = [](const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto c = parse_version(candidate);
  auto r = parse_version(running);
  return c && r && compare(*c, *r) > 0;
}

// ---- minisign

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  const std::string_view bad = "The update key of this build isn't a minisign public key";
  text = trim(text);
  std::string decoded_file;
  if (!text.starts_with(kUntrusted)) {
    // The Base64 of a whole key file, or the bare key line.
    if (auto d = base64_decode(text); d && d->starts_with(kUntrusted)) {
      decoded_file = std::move(*d);
      text = decoded_file;
    }
  }
  std::string_view line = text;
  if (text.starts_with(kUntrusted)) {
    auto lines = lines_of(text);
    if (lines.size() < 2) return std::unexpected(std::string(bad));
    line = lines[1];
  }
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::unexpected(std::string(bad));
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  const std::string_view bad = "The update's signature is malformed; nothing was installed";
  text = trim(text);
  std::string decoded;
  if (!text.starts_with(kUntrusted)) {
    auto d = base64_decode(text);
    if (!d || !d->starts_with(kUntrusted)) return std::unexpected(std::string(bad));
    decoded = std::move(*d);
    text = decoded;
  }
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(std::string(bad));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(std::string(bad));
  Signature s;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") return std::unexpected(std::string(bad));
  copy_to(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_to(s.signature, std::string_view(*sig).substr(10, 64));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(s.global_signature, *global);
  return s;
}

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sig.prehashed) return check_signatures(key, sig, message);
  unsigned char digest[64];
  unsigned int len = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::unexpected("BLAKE2b-512 isn't available");
  return check_signatures(key, sig, std::string_view(reinterpret_cast<const char*>(digest), len));
}

Status verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
  if (sig.prehashed) {
    auto digest = blake2b512_of_file(file);
    if (!digest) return std::unexpected(digest.error());
    return check_signatures(key, sig, *digest);
  }
  auto bytes = quenwick_base::read_file(file, {.limit = kLegacySignedLimit});
  if (!bytes && bytes.error().too_big)
    return std::unexpected("The update is too large for its kind of signature; nothing was installed");
  if (!bytes) return std::unexpected(fmt::format("Couldn't read the download: {}", bytes.error().text));
  return check_signatures(key, sig, *bytes);
}

// ---- manifest

std::expected<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform) {
  auto json = quenwick_json::parse(text);
  if (!json || !json->is_object()) return std::unexpected("The update server's manifest isn't JSON");
  const Json& j = *json;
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
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(std::string(platform)) ||
      !(*platforms)[std::string(platform)].is_object())
    return std::unexpected(fmt::format("The update server offers nothing for {}", platform));
  const Json& p = (*platforms)[std::string(platform)];
  m.url = text_of(p, "url");
  m.signature = text_of(p, "signature");
  if (m.url.empty() || m.signature.empty()) return std::unexpected(fmt::format("The update server's entry for {} is incomplete", platform));
  return m;
}

// ---- settings and installation

std::optional<fs::path> install_root_of(const fs::path& program) {
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  if (real.parent_path().filename() != "bin") return std::nullopt;
  fs::path root = real.parent_path().parent_path();
  if (root.empty() || root == root.root_path()) return std::nullopt;
  if (!fs::is_regular_file(root / kMarker, ec)) return std::nullopt;
  return root;
}

Settings built_in_settings() {
  Settings s;
  s.endpoint = std::string(settings::endpoint);
  s.public_key = std::string(settings::public_key);
  s.running_version = std::string(settings::running_version);
  if (auto root = install_root_of("/proc/self/exe")) s.install_root = *root;
  if constexpr (settings::test_hooks) {
    if (const char* e = std::getenv("QUENWICK_TEST_UPDATE_ENDPOINT")) s.endpoint = e;
    if (const char* k = std::getenv("QUENWICK_TEST_UPDATE_PUBLIC_KEY")) s.public_key = k;
    if (const char* r = std::getenv("QUENWICK_TEST_INSTALL_ROOT")) s.install_root = r;
    s.loopback_http = true;
  }
  return s;
}

Status install_archive(const fs::path& archive, const fs::path& root, std::string_view version, std::string_view running_version) {
  if (!is_newer(version, running_version))
    return std::unexpected(fmt::format("Quenwick {} isn't newer than the running {}; nothing was installed", version, running_version));
  const fs::path parent = root.parent_path();
  const std::string name = root.filename().string();
  const fs::path staged = parent / fmt::format(".{}.update-{}", name, ::getpid());
  const fs::path previous = parent / fmt::format(".{}.previous", name);
  std::error_code ec;
  fs::remove_all(staged, ec);
  if (::mkdir(staged.c_str(), 0755) != 0) return std::unexpected(fmt::format("Couldn't make a folder for the update beside {}: {}", root.string(), os_error(errno)));
  auto fail = [&](std::string why) -> Status {
    fs::remove_all(staged, ec);
    return std::unexpected(std::move(why));
  };
  const fs::path real_staged = fs::canonical(staged, ec);
  if (ec) return fail(fmt::format("Couldn't make a folder for the update beside {}: {}", root.string(), ec.message()));
  if (auto s = unpack(archive, real_staged); !s) return fail(s.error());
  if (!fs::is_regular_file(staged / kMarker, ec) || !fs::is_regular_file(staged / kProgramInRoot, ec))
    return fail("The update's archive isn't a Quenwick install folder; nothing was installed");
  // The signed archive names its own version: a manifest can't pass off an older build as new.
  const std::string inside = first_line_of_file(staged / kMarker);
  if (inside != version) return fail(fmt::format("The update's archive holds version {}, not {}; nothing was installed", inside, version));
  if (::access((staged / kProgramInRoot).c_str(), X_OK) != 0) return fail("The update's program isn't executable; nothing was installed");
  if (auto s = swap_in(staged, root, previous); !s) return fail(s.error());
  return {};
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
  req.https_only = !settings_.loopback_http;
  auto res = (*client)->send(req);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return std::unexpected(fmt::format("The update server answered {}", res->status));
  auto manifest = read_manifest(res->body);
  if (!manifest) return std::unexpected(manifest.error());
  std::lock_guard lock(mu_);
  if (!is_newer(manifest->version, settings_.running_version)) {
    pending_.reset();
    return std::optional<Update>();
  }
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
    m = *pending_;
  }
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
  const fs::path download = root.parent_path() / fmt::format(".{}.download-{}", root.filename().string(), ::getpid());
  ::unlink(download.c_str());
  auto created = quenwick_base::create_new(download, 0600);
  if (!created) return std::unexpected(fmt::format("Couldn't save the download beside {}: {}", root.string(), created.error().text));
  quenwick_base::Fd fd = std::move(*created);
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
      write_error = w.error();
      return false;
    }
    if (progress) progress(chunk.size(), length);
    return true;
  };
  auto res = (*client)->send(req);
  const int sync_rc = ::fsync(fd.get());
  const int sync_errno = errno;
  (void)fd.close();
  if (write_error) return std::unexpected(fmt::format("Couldn't save the download: {}", write_error->text));
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return std::unexpected(fmt::format("The update server answered {}", res->status));
  if (sync_rc != 0) return std::unexpected(fmt::format("Couldn't save the download: {}", os_error(sync_errno)));

  // Nothing of the download is unpacked before its signature checks out.
  if (auto v = verify_file(*key, *sig, download); !v) return std::unexpected(v.error());
  if (auto s = install_archive(download, root, m.version, settings_.running_version); !s) return std::unexpected(s.error());
  std::lock_guard lock(mu_);
  installed_program_ = root / kProgramInRoot;
  pending_.reset();
  return {};
}

fs::path Updater::restart_program() const {
  std::lock_guard lock(mu_);
  return installed_program_.empty() ? fs::path("/proc/self/exe") : installed_program_;
}

Updater& process_updater() {
  static Updater updater(built_in_settings());
  return updater;
}

// ---- the shell's services

namespace {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string body;
  std::string date;
};
QW_RECORD(UpdateInfo, version, current_version, body, date)

struct DownloadArgs {
  std::string id;
};
QW_RECORD(DownloadArgs, id)

struct ProgressEvent {
  std::string id;
  std::uint64_t chunk_length;
  std::uint64_t content_length;
};
QW_RECORD(ProgressEvent, id, chunk_length, content_length)

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

bool shell_call(App& app, const std::string& cmd, const Json& args, Reply reply) {
  if (cmd == "updater_check") {
    std::thread([reply] {
      auto found = process_updater().check();
      if (!found) return reply(std::unexpected(found.error()));
      if (!*found) return reply(Json(nullptr));
      const Update& u = **found;
      reply(quenwick_json::write(UpdateInfo{u.version, u.current_version, u.body, u.date}));
    }).detach();
    return true;
  }
  if (cmd == "updater_download_install") {
    auto a = quenwick_json::read_args<DownloadArgs>(args, cmd);
    if (!a) {
      reply(std::unexpected(a.error()));
      return true;
    }
    std::thread([&app, reply, id = a->id] {
      // Progress is sent at most every 100 ms, the chunks in between added up.
      std::uint64_t pending = 0;
      auto last = std::chrono::steady_clock::now() - kProgressEvery;
      std::uint64_t length = 0;
      auto flush = [&] {
        app.emit("update-progress", quenwick_json::write(ProgressEvent{id, pending, length}));
        pending = 0;
        last = std::chrono::steady_clock::now();
      };
      auto done = process_updater().download_and_install([&](std::uint64_t chunk, std::uint64_t content_length) {
        pending += chunk;
        length = content_length;
        if (std::chrono::steady_clock::now() - last >= kProgressEvery) flush();
      });
      if (pending > 0) flush();
      if (!done) return reply(std::unexpected(done.error()));
      reply(Json(nullptr));
    }).detach();
    return true;
  }
  return false;
}

}  // namespace quenwick_lib::updater
