// Volumes: the real source on real tmpfs and ext4 mounts in a private mount namespace (as root),
// read-only mounting and ejecting through the real D-Bus code against a small UDisks2 stand-in
// on a private bus, the fixture table, the camera-layout tests and the USB link sweep over a
// fixture sysfs tree.
#include "offload_cmd/volumes.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "offload_cmd/mounts_testing.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "platform/private_bus_testing.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::kNoPrivateMounts;
using testing::RealMounts;
using testing::run;

// ---- A UDisks2 stand-in: block devices with file systems, their drives, and the acts ----

class UDisksStandIn {
 public:
  struct Block {
    std::string name;         // object name, "loop0"
    std::string device;       // "/dev/loop0"
    std::string drive;        // object name of the drive, "" for none
    std::string mount_point;  // where it is mounted now, "" when not
    std::string fs_type = "ext4";
    // Filled by register_objects, not by the tests. Unmount clears mount_point, so this is what
    // still tells Mount where to put the file system back.
    std::string last_mount;   // where it was mounted last
  };

  // Members are initialised in the order they are declared, not in the order of this list. The
  // callback uses blocks_ and node_, so both must exist before service_ can run it.
  UDisksStandIn(const std::string& address, std::vector<Block> blocks)
      : blocks_(std::move(blocks)),
        node_(g_dbus_node_info_new_for_xml(kXml, nullptr)),
        service_(address, "org.freedesktop.UDisks2", [this](GDBusConnection* c) { register_objects(c); }) {}

  // An empty text lifts the refusal. on_call holds the same mutex for the whole of a call, so a
  // change falls between two calls and not into the middle of one.
  void refuse_unmount(std::string why) { std::lock_guard g(mu_); refuse_unmount_ = std::move(why); }
  void refuse_read_only(std::string why) { std::lock_guard g(mu_); refuse_read_only_ = std::move(why); }
  std::vector<std::string> calls() { std::lock_guard g(mu_); return calls_; }

 private:
  // register_objects picks these interfaces by position: 0 is the object manager, 1 the file
  // system, 2 the drive. Another order here would put methods on the wrong objects. The Block
  // interface has no methods to serve and appears just as data in managed_objects.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.DBus.ObjectManager'>"
      "<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method></interface>"
      "<interface name='org.freedesktop.UDisks2.Filesystem'>"
      "<method name='Unmount'><arg type='a{sv}' direction='in'/></method>"
      "<method name='Mount'><arg type='a{sv}' direction='in'/><arg type='s' direction='out'/></method></interface>"
      "<interface name='org.freedesktop.UDisks2.Drive'>"
      "<method name='PowerOff'><arg type='a{sv}' direction='in'/></method></interface></node>";

  static std::string path_of(const std::string& kind, const std::string& name) {
    return "/org/freedesktop/UDisks2/" + kind + "/" + name;
  }

  // Builds the reply afresh from blocks_, so a caller sees the mounts as the last act left them.
  // on_call already holds mu_ here. A block "loop" with the drive "reader" gives two objects,
  // block_devices/loop and drives/reader.
  GVariant* managed_objects() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    std::set<std::string> drives;
    for (const auto& b : blocks_) {
      GVariantBuilder ifaces, block, fsys, points;
      g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_init(&block, G_VARIANT_TYPE("a{sv}"));
      // Device and the mount points go out as zero-terminated byte strings (type "ay"), because a
      // Unix path need not be valid UTF-8, which a D-Bus string must be.
      g_variant_builder_add(&block, "{sv}", "Device", g_variant_new_bytestring(b.device.c_str()));
      // An empty text is not a valid D-Bus object path, so a block without a drive reports "/",
      // the usual way to say there is none.
      g_variant_builder_add(&block, "{sv}", "Drive",
                            g_variant_new_object_path(b.drive.empty() ? "/" : path_of("drives", b.drive).c_str()));
      // Handing over a builder's address ends that builder and takes its content. Block must
      // therefore be complete before this line, and the builder can't be added to afterwards.
      g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Block", &block);
      g_variant_builder_init(&points, G_VARIANT_TYPE("aay"));
      // An unmounted block keeps its Filesystem interface and gets an empty MountPoints list, so
      // it can still be found and mounted again.
      if (!b.mount_point.empty()) g_variant_builder_add(&points, "@ay", g_variant_new_bytestring(b.mount_point.c_str()));
      g_variant_builder_init(&fsys, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&fsys, "{sv}", "MountPoints", g_variant_builder_end(&points));
      g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Filesystem", &fsys);
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", path_of("block_devices", b.name).c_str(), &ifaces);
      if (!b.drive.empty()) drives.insert(b.drive);
    }
    // Each drive is described once, even when several blocks name it: the set has already dropped
    // the duplicates. Its property list is empty, as the interface alone marks the object as a
    // drive.
    for (const auto& d : drives) {
      GVariantBuilder ifaces, props;
      g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Drive", &props);
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", path_of("drives", d).c_str(), &ifaces);
    }
    // The body of a D-Bus reply is a tuple of the out arguments, hence the outer parentheses
    // around the one dictionary.
    return g_variant_new("(a{oa{sa{sv}}})", &objects);
  }

  // Serves the methods of all three interfaces and tells them apart by method name. Each path
  // through it must answer the invocation exactly once, since a call without an answer leaves the
  // caller waiting for its timeout.
  static void on_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<UDisksStandIn*>(self_ptr);
    std::lock_guard g(self->mu_);
    const std::string m = method, obj = object;
    // Returns before the call is recorded, so looking up objects doesn't show in calls(). A test
    // that expects an empty list thus means that no act was asked for.
    if (m == "GetManagedObjects") return g_dbus_method_invocation_return_value(invocation, self->managed_objects());
    // Keeps the method and the last part of the object path: PowerOff on ".../drives/reader"
    // becomes "PowerOff reader". Acts that are refused further down are recorded too.
    self->calls_.push_back(m + " " + obj.substr(obj.rfind('/') + 1));
    auto fail = [&](const std::string& why) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed", why.c_str());
    };
    // Must come before the search below, which knows block devices alone and would answer "no such
    // object" for a drive. Nothing is switched off; the record is the whole effect.
    if (m == "PowerOff") return g_dbus_method_invocation_return_value(invocation, nullptr);
    Block* b = nullptr;
    for (auto& x : self->blocks_)
      if (path_of("block_devices", x.name) == obj) b = &x;
    if (!b) return fail("no such object");
    if (m == "Unmount") {
      // Refuses before the mount is touched, so the file system stays mounted and the table stays
      // true.
      if (!self->refuse_unmount_.empty()) return fail(self->refuse_unmount_);
      if (b->mount_point.empty()) return fail("not mounted");
      // A real unmount with no flags, neither lazy nor forced, so it fails while something has a
      // file open there. The table is changed after it succeeds, which keeps a failed call from
      // reporting the volume as gone.
      if (::umount2(b->mount_point.c_str(), 0) != 0) return fail("umount failed");
      b->mount_point.clear();
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Mount
    GVariant* options = g_variant_get_child_value(params, 0);
    const char* opts = nullptr;
    // "&s" lends a pointer into the options instead of copying the text, so the comparison has to
    // be done before the options are released. Just the exact text "ro" counts; without the option
    // the mount is writable.
    const bool read_only = g_variant_lookup(options, "options", "&s", &opts) && std::string(opts) == "ro";
    g_variant_unref(options);
    // Refuses read-only mounts alone. The caller's next try, a writable mount, can then succeed,
    // which is the way back that the protect test follows.
    if (read_only && !self->refuse_read_only_.empty()) return fail(self->refuse_read_only_);
    // The call carries options but no mount point, so the file system returns to its last place.
    // That folder must still exist.
    if (::mount(b->device.c_str(), b->last_mount.c_str(), b->fs_type.c_str(), read_only ? MS_RDONLY : 0, nullptr) != 0)
      return fail("mount failed");
    b->mount_point = b->last_mount;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", b->mount_point.c_str()));
  }

  // Notes the starting mount points before objects are registered, and so before a call can clear
  // one. Run again after an unmount, it would overwrite the remembered place with an empty one.
  void register_objects(GDBusConnection* c) {
    for (auto& b : blocks_) b.last_mount = b.mount_point;
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/UDisks2", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    std::set<std::string> drives;
    for (const auto& b : blocks_) {
      g_dbus_connection_register_object(c, path_of("block_devices", b.name).c_str(), node_->interfaces[1], &vtable, this,
                                        nullptr, nullptr);
      // GLib refuses to register the same interface twice on one path, so a drive shared by
      // several blocks is registered at its first block alone.
      if (!b.drive.empty() && drives.insert(b.drive).second)
        g_dbus_connection_register_object(c, path_of("drives", b.drive).c_str(), node_->interfaces[2], &vtable, this,
                                          nullptr, nullptr);
    }
  }

  // The node info is reference counted by GLib and must be released through its own function, not
  // with delete.
  struct NodeUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
  };
  std::mutex mu_;
  std::vector<Block> blocks_;
  std::string refuse_unmount_, refuse_read_only_;
  std::vector<std::string> calls_;
  std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
  platform::testing::BusService service_;  // last, so it stops serving before the members above go
};

// ---- Real mounts ----

TEST_F(RealMounts, TheVolumeListHoldsOnlyVolumesMountedForRemovableMedia) {
  fs::path card = tmpfs("A001");
  // This folder is the sole difference between the two volumes, and makes the first row look like
  // a card while the second doesn't.
  fs::create_directories(card / "DCIM/100CANON");
  fs::path drive = tmpfs("Master");
  fs::create_directories(dir_ / "elsewhere");
  auto src = source();
  auto rows = offload_volumes(*src);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "A001");
  EXPECT_EQ(rows[0].path, card.string());
  EXPECT_TRUE(rows[0].looks_like_card);
  EXPECT_FALSE(rows[1].looks_like_card);
  EXPECT_TRUE(rows[1].free.has_value());
  EXPECT_EQ(rows[1].volume.mount, drive.string());
  // "Day1/Roll" is never created, so the name must come from the mount point above the path, not
  // from the folder itself.
  EXPECT_EQ(drive_name_of(*src, drive / "Day1/Roll"), "Master");
  EXPECT_EQ(drive_name_of(*src, dir_ / "elsewhere"), std::nullopt);
  // A folder deep in the card gives the same answer as its root, because the layout is looked for
  // at the top of the volume.
  EXPECT_TRUE(is_camera_card(*src, card / "DCIM/100CANON"));
  EXPECT_FALSE(is_camera_card(*src, drive));
  EXPECT_FALSE(is_camera_card(*src, "/usr/share"));
}

TEST_F(RealMounts, ProtectRemountsACardReadOnlyThroughTheDiskService) {
  platform::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  const std::string device = ext4("CARD");
  ASSERT_FALSE(device.empty());
  fs::path card = media_ / "CARD";
  UDisksStandIn udisks(bus.address(), {{"loop", device, "", card.string()}});
  auto src = source(bus.address());

  // A folder on the card: nothing is asked of the service.
  fs::create_directories(card / "DCIM");
  auto folder = protect_card(*src, card / "DCIM");
  EXPECT_FALSE(folder.read_only);
  EXPECT_EQ(folder.note, "A folder was chosen, not a whole card, so the card wasn't mounted read-only.");
  EXPECT_TRUE(udisks.calls().empty());

  udisks.refuse_unmount("target is busy");
  auto busy = protect_card(*src, card);
  EXPECT_FALSE(busy.read_only);
  EXPECT_EQ(busy.note, "This computer wouldn't let go of the card to mount it read-only (target is busy). "
                       "Something may have a file open on it.");
  udisks.refuse_unmount("");

  // Unmounting now works and the read-only mount fails, so the card has been off for a moment. It
  // must end up mounted and writable at the same path, with the reason in the note.
  udisks.refuse_read_only("read-only mounts are not allowed");
  auto back = protect_card(*src, card);
  EXPECT_EQ(back.path, card.string());
  EXPECT_FALSE(back.read_only);
  EXPECT_EQ(back.note, "The card couldn't be mounted read-only (read-only mounts are not allowed), so it was mounted as before.");
  // Stops the test here if the card is gone, because the next line reads the value without asking.
  ASSERT_TRUE(src->mounted_at(card));
  EXPECT_FALSE(src->mounted_at(card)->read_only);
  udisks.refuse_read_only("");

  auto done = protect_card(*src, card);
  EXPECT_EQ(done.path, card.string());
  EXPECT_TRUE(done.read_only);
  EXPECT_EQ(done.note, std::nullopt);
  EXPECT_TRUE(src->mounted_at(card)->read_only);
  // Already read-only: nothing more is asked.
  auto calls = udisks.calls().size();
  EXPECT_TRUE(protect_card(*src, card).read_only);
  EXPECT_EQ(udisks.calls().size(), calls);
}

TEST_F(RealMounts, EjectIsRefusedWhileAnOffloadUsesTheVolumeAndUnmountsItOtherwise) {
  platform::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  const std::string device = ext4("Card");
  fs::path card = media_ / "Card";
  UDisksStandIn udisks(bus.address(), {{"loop", device, "reader", card.string()}});
  auto src = source(bus.address());

  Live live;
  // The volume is mounted as "Card" and the offload reads "CARD/DCIM". Eject must still see them
  // as one place, and the slash at the end of its own path must not matter.
  live.source = (media_ / "CARD/DCIM").string();  // another letter case, a folder on the card
  ASSERT_TRUE(running::insert("copying", live));
  EXPECT_EQ(eject(*src, card.string() + "/", std::nullopt).error(),
            "This card is being copied. Stop that first, or wait for it to finish, then eject.");
  // Without this the entry would still name the card as a source, and the later ejects would be
  // refused for the wrong reason.
  running::remove("copying");
  live.source = "/elsewhere";
  // Now the card is where the copy is written to, while the source lies elsewhere; a destination
  // blocks the eject just as a source does.
  live.dests = {(card / "Backup").string()};
  ASSERT_TRUE(running::insert("writing", live));
  EXPECT_FALSE(eject(*src, card, std::nullopt));
  running::remove("writing");
  // Both refusals come before the disk service is asked to act, so the volume was not unmounted
  // even briefly.
  EXPECT_TRUE(udisks.calls().empty());

  // Without the disk service the card is read where it is, and both texts say what to do.
  auto no_service = source("unix:path=/nonexistent/quenwick-test-bus");
  auto alone = protect_card(*no_service, card);
  EXPECT_FALSE(alone.read_only);
  EXPECT_EQ(alone.note, "The card wasn't mounted read-only: this computer's disk service (UDisks2) isn't running. It is "
                        "copied where it is, and Quenwick only reads it. To have cards mounted read-only, install it "
                        "(sudo apt install udisks2).");
  EXPECT_EQ(eject(*no_service, card, std::nullopt).error(),
            "The card couldn't be ejected: this computer's disk service (UDisks2) isn't running. Eject it in the file "
            "manager, or install the service (sudo apt install udisks2).");

  udisks.refuse_unmount("target is busy");
  EXPECT_EQ(eject(*src, card, std::nullopt).error(), "The card couldn't be ejected: target is busy");
  udisks.refuse_unmount("");
  auto ok = eject(*src, card, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(src->mounted_at(card));
  // The drive is powered off as the last step, after the unmount. Its name is found through the
  // block's Drive property, from "loop" to "reader".
  EXPECT_EQ(udisks.calls().back(), "PowerOff reader");
}

TEST(Eject, NeverTheSystemsOwnVolumesOrAnythingOutsideRemovableMedia) {
  // The bus address leads nowhere. A path that got past the folder check would end in another
  // error text and couldn't reach the disk service of the computer running the test.
  auto src = linux_volume_source({{}, "unix:path=/nonexistent/quenwick-test-bus", {"/media/nobody-here"}});
  for (const char* path : {"/", "/usr", "/home", "/tmp"})
    EXPECT_EQ(eject(*src, path, std::nullopt).error(),
              "Only a card or drive mounted for removable media (under /media, /run/media or /mnt) can be ejected here.")
        << path;
}

// ---- The fixture table ----

TEST(FixtureTable, AnswersForItsVolumesAndProtectAndEjectChangeIt) {
  TempDir dir;
  fs::path media = dir / "media";
  // Nothing is mounted in this test: these are plain folders, and the table alone makes volumes of
  // them. The folders matter for the layout checks, which read the disk.
  fs::create_directories(media / "A001/DCIM/100");
  fs::create_directories(media / "Master/Day1");
  // The keys are the camel-case forms of the field names, "usbMbps" for usb_mbps. The second mount
  // point ends in a slash, which is gone from the volume's mount in the JSON compared below.
  auto table = quenwick_json::from_text<std::vector<FixtureVolume>>(
      R"([{"mount":")" + (media / "A001").string() + R"(","device":"disk:card1","physical":true,"fsType":"exfat",)"
      R"("volumeId":"uuid:1234-ABCD","usbMbps":480},)"
      R"({"mount":")" + (media / "Master").string() + R"(/","device":"disk:m","physical":true,"fsType":"ext4",)"
      R"("free":5000000000}])");
  ASSERT_TRUE(table) << table.error();
  auto src = fixture_volume_source(*table, linux_volume_source());

  auto rows = offload_volumes(*src);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].looks_like_card);
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(rows[1].volume)),
            R"({"device":"disk:m","physical":true,"network":false,"fsType":"ext4","mount":")" +
                (media / "Master").string() + R"("})");
  EXPECT_EQ(rows[1].free, 5'000'000'000u);
  EXPECT_TRUE(src->is_volume_root(media / "A001"));
  EXPECT_FALSE(src->is_volume_root(media / "A001/DCIM"));
  EXPECT_EQ(src->volume_serial(media / "A001"), "uuid:1234-ABCD");
  EXPECT_TRUE(is_camera_card(*src, media / "A001/DCIM/100"));
  EXPECT_EQ(drive_name_of(*src, media / "Master/Day1"), "Master");
  // The sweep is cached for the whole process, so one from an earlier test could still be young
  // enough to answer here.
  forget_usb_sweep();
  // The table says 480, which is the limit itself and still counts as slow. The other volume gives
  // no speed and so gets no note.
  EXPECT_EQ(slow_link_note(*src, media / "A001/DCIM"), std::string(kSlowLinkNote));
  EXPECT_EQ(slow_link_note(*src, media / "Master"), std::nullopt);

  auto p = protect_card(*src, media / "A001");
  EXPECT_TRUE(p.read_only);
  EXPECT_EQ(p.note, std::nullopt);
  EXPECT_TRUE(src->mounted_at(media / "A001")->read_only);
  ASSERT_TRUE(eject(*src, media / "A001", std::nullopt));
  // The folder A001 is still on the disk after the eject; what has gone is its row in the table,
  // and the list follows the table.
  EXPECT_EQ(offload_volumes(*src).size(), 1u);
  EXPECT_FALSE(src->is_volume_root(media / "A001"));
}

TEST(FixtureTable, NeverEjectsTheDriveThatHoldsTheOffloadRecords) {
  TempDir dir;
  fs::path media = dir / "media";
  fs::create_directories(media / "Card");
  fs::create_directories(media / "Records");
  std::vector<FixtureVolume> table(2);
  table[0].mount = (media / "Card").string();
  table[1].mount = (media / "Records").string();
  // The same device on both rows is what ties them together: ejecting one card would take the
  // whole reader, and the records in its other slot, with it.
  table[0].device = table[1].device = "disk:one-reader-two-slots";
  table[0].physical = table[1].physical = true;
  auto src = fixture_volume_source(table, linux_volume_source());
  EXPECT_EQ(eject(*src, media / "Card", media / "Records/offloads").error(),
            "This drive also holds this computer's own system or Quenwick's offload records, so it isn't ejected.");
  // With the records off that drive the same eject goes through, so sharing a drive with another
  // volume is not by itself a reason to refuse.
  EXPECT_TRUE(eject(*src, media / "Card", dir / "elsewhere"));
}

TEST(LooksLikeCard, CameraAndRecorderLayoutsAtTheTopLevel) {
  TempDir dir;
  // One sign is enough in each of these folders: "dcim" in small letters, a folder ending in
  // ".RDC", or a sound file, even an empty one. A missing folder gives false and not an error.
  fs::create_directories(dir / "lower/dcim");
  fs::create_directories(dir / "red/A001_C001.RDC");
  write_file(dir / "sound/T001.wav", "");
  fs::create_directories(dir / "footage/clips");
  write_file(dir / "footage/notes.txt", "");
  EXPECT_TRUE(looks_like_card(dir / "lower"));
  EXPECT_TRUE(looks_like_card(dir / "red"));
  EXPECT_TRUE(looks_like_card(dir / "sound"));
  EXPECT_FALSE(looks_like_card(dir / "footage"));
  EXPECT_FALSE(looks_like_card(dir / "missing"));
}

// ---- USB links ----

TEST(SlowUsb, EveryBlockDeviceBelowAUsb2LinkAndWhatIsBuiltOnIt) {
  TempDir sys;
  // Lays a device out as sysfs does: the real folder lies under devices, and class/block holds a
  // relative link to it. The folders above a device are what show which USB links it hangs on.
  auto device = [&](const std::string& dir, const std::string& name, const std::string& dev) {
    fs::path d = sys / ("devices/" + dir + "/block/" + name);
    write_file(d / "dev", dev + "\n");
    fs::create_directories(sys / "class/block");
    fs::create_symlink(fs::relative(d, sys / "class/block"), sys / ("class/block/" + name));
    return d;
  };
  // A USB 3 port with a USB 2 hub on it, a disk with a partition below the hub; a disk right
  // on the USB 3 port; an internal disk; a mapped device on the slow partition.
  write_file(sys / "devices/pci0/usb2/speed", "5000\n");
  write_file(sys / "devices/pci0/usb2/2-1/speed", "480\n");
  write_file(sys / "devices/pci0/usb2/2-2/speed", "5000\n");
  // The disk's own USB folder, 2-1.3, has no speed file; the 480 stands on the hub 2-1 above it.
  // The 5000 of the port higher up must not hide that.
  fs::path slow = device("pci0/usb2/2-1/2-1.3/2-1.3:1.0/host4/target4/4:0:0:0", "sdb", "8:16");
  write_file(slow / "sdb1/dev", "8:17\n");
  write_file(slow / "sdb1/partition", "1\n");
  fs::create_symlink(fs::relative(slow / "sdb1", sys / "class/block"), sys / "class/block/sdb1");
  device("pci0/usb2/2-2/2-2:1.0/host5/target5/5:0:0:0", "sdc", "8:32");
  device("pci0/ata1/host0/target0/0:0:0:0", "sda", "8:0");
  fs::path dm = device("virtual", "dm-0", "254:0");
  fs::create_directories(dm / "slaves");
  // dm-0 lies under devices/virtual with no USB folder above it. It counts as slow through this
  // link alone, which leads to the partition it is built on.
  fs::create_symlink(slow / "sdb1", dm / "slaves/sdb1");
  EXPECT_EQ(slow_usb_block_devices(sys.path()), (std::set<std::string>{"8:16", "8:17", "254:0"}));
}

// Counts the sweeps.
class CountingSource : public VolumeSource {
 public:
  std::vector<fs::path> root_folders() override { return {}; }
  std::vector<VolumeRoot> volume_roots() override { return {}; }
  io::VolumeInfo volume_info(const fs::path&) override { return {}; }
  std::optional<std::uint64_t> free_space(const fs::path&) override { return {}; }
  bool is_volume_root(const fs::path&) override { return false; }
  std::optional<std::string> mount_point_of(const fs::path&) override { return {}; }
  std::optional<std::string> volume_serial(const fs::path&) override { return {}; }
  // The path serves as its own key, so "/slow" matches what the sweep below returns and "/fast"
  // doesn't. "/none" plays a path without a block device.
  std::vector<std::string> link_keys(const fs::path& p) override {
    if (p == "/none") return {};
    return {p.string()};
  }
  std::set<std::string> sweep_slow_usb() override {
    ++sweeps;
    return {"/slow"};
  }
  std::optional<MountedFs> mounted_at(const fs::path&) override { return {}; }
  std::expected<void, UDisksError> unmount(const MountedFs&) override { return {}; }
  std::expected<std::string, UDisksError> mount(const MountedFs&, bool) override { return ""; }
  std::expected<void, UDisksError> eject(const MountedFs&) override { return {}; }
  int sweeps = 0;
};

TEST(SlowLinkNote, OneSweepServesChecksWithinFifteenSecondsAndNoDeviceMeansNoSweep) {
  // A sweep left in the cache by another test would answer the checks below, and the counter would
  // stay at 0 instead of reaching 1.
  forget_usb_sweep();
  CountingSource src;
  EXPECT_EQ(slow_link_note(src, "/none"), std::nullopt);
  EXPECT_EQ(src.sweeps, 0);
  EXPECT_EQ(slow_link_note(src, "/slow"), std::string(kSlowLinkNote));
  EXPECT_EQ(slow_link_note(src, "/fast"), std::nullopt);
  // Two paths with keys were asked about, "/slow" and "/fast", and the second was answered from
  // the first one's sweep.
  EXPECT_EQ(src.sweeps, 1);
  // Pins the length of the text, so any rewording that changes it has to change this number too.
  EXPECT_EQ(kSlowLinkNote.size(), 190u);
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
