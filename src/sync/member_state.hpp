// The record of one crew member who shares a shoot with this computer: `state.json` in the
// member's folder ("<support folder>/field-shoots/<shoot id>/<member id>"), the member's
// phones and what they delivered. Reading never fails: a missing or unreadable record is the
// empty one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::sync {

// One phone of a member.
struct Device {
  std::string device_id;
  std::string device_key;  // the public key the phone signs with, fixed at first contact
  std::string device;      // the phone's name
  std::string platform;
  std::string app;
  std::string first_seen;
  std::string last_seen;
  bool blocked = false;
};
QW_RECORD(Device, device_id, device_key, device, platform, app, first_seen, last_seen, blocked)
QW_DEFAULTED(Device, blocked)

struct MemberState {
  std::string member_id;
  std::string name;
  std::vector<Device> devices;
  std::map<std::string, std::uint64_t> seq;       // per device: the last file list accepted
  std::map<std::string, std::string> received;    // per phone-relative path: first copied
  std::map<std::string, std::string> owner;       // per phone-relative path: the device
  std::optional<std::string> last_sync;
  std::optional<std::string> last_day;
};
QW_RECORD(MemberState, member_id, name, devices, seq, received, owner, last_sync, last_day)
QW_DEFAULTED(MemberState, name, devices, seq, received, owner)

// The record in the member folder's `state.json`, or the empty record when the file is
// missing, can't be read, or is not a valid record.
MemberState load_state(const std::filesystem::path& member_folder);

}  // namespace quenwick_lib::sync
