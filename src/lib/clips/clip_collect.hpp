// The first stage of the clip scan: the folders and files a user chose become one ordered list
// of clips, without the lighter copies and separate sound files that cameras and recorders write
// beside a clip. Only lists folders (and reads the first frame's header of a frame folder);
// reads no clip, writes nothing.
//
// The walk follows symbolic links but never enters a folder that is already on its path from
// the target (by device and inode), so a link back to a parent can neither repeat clips nor
// make the walk grow without end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib {

inline constexpr unsigned kClipScanDepth = 32;

// A folder of proxies, the lighter copies cameras and editors record beside the real
// footage: the name, ASCII letters lower-cased, is "proxy", "proxies", "proxymedia" or
// "proxy media".
bool is_proxy_dir(std::string_view name);

// Appends the clips at or below `path`, depth first in name order (bytes compared):
//  - a name beginning with "." is passed over, file or folder;
//  - a file with the extension mp4, mov, mxf, r3d, nev, crm, wav, bwf or braw (any case), other
//    than a later segment of a spanned RED clip;
//  - a folder, when `depth` is above 0 and it is none of "Thumbnail", "THMBNL", "Sub", "SUB"
//    (exact case), a proxy folder or one of the program's work folders: itself when it holds a
//    frame sequence, else its entries with `depth` - 1.
// With the depth 32 a clip in the 32nd folder of its path from the target (the target counting
// as the first) is found, one in the 33rd is not. A folder or clip whose name holds a line break
// or isn't UTF-8, a clip that is a link to nothing and one that is a pipe, a socket or a device
// are left out with a note for the page in `left_out` (when given).
void collect_videos_at(const std::filesystem::path& path, std::vector<std::filesystem::path>& list, unsigned depth,
                       std::vector<std::string>* left_out = nullptr);

// Removes from the list, keeping the order of the rest:
//  1. every mp4, mov or mxf that shares its folder and `vedezad::proxy_key` of its stem with a
//     braw, r3d, nev or crm clip (the camera's proxy of a raw clip);
//  2. then every wav or bwf that shares its folder and its stem (ASCII lower case) with a
//     remaining clip that is no sound file (a camera's separate sound).
void drop_proxy_twins(std::vector<std::filesystem::path>& list);

}  // namespace quenwick_lib
