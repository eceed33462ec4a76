// The lighter file that a camera or an editor recorded beside a raw clip (a proxy), whose
// pictures, sound and metadata stand in for the raw file's. Only lists folders: reads no
// file, writes nothing and keeps no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_lib::vedezad {

// The name a raw clip and its proxy share, made from a file stem: ASCII letters lower-cased,
// then, until nothing changes, the proxy suffixes ("_proxy", "-proxy", " proxy", ".proxy",
// "_prx", "_lowres", "_p", "-p", "_001", each only when at least 3 characters stay in front)
// and a take suffix of "s" and two digits after a digit (at least 2 characters in front)
// taken off, each once per pass. A001_Proxy and A001S03 both give a001.
std::string proxy_key(std::string_view stem);

// The clip's proxy: an .mp4, .mov or .mxf file (any case) with the clip's `proxy_key`, other
// than the clip, not hidden. Searched in the proxy folders ("low res", "lowres", "sub", "prx",
// or any name holding "proxy" or "proxies", any case) of the clip's folder and of that folder's
// parent, sorted together by path; then the clip's folder; then its parent. Within a folder
// the first candidate by path wins. Nothing when none is found; folders that can't be listed
// are passed over.
std::optional<std::filesystem::path> find_proxy(const std::filesystem::path& clip);

}  // namespace quenwick_lib::vedezad
