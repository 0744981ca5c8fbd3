// Builds the shared NTFS image once and deletes files on copies of it.
#include "ntfs_helpers.h"

#include <cstdlib>

#include "engine/common/support.h"

namespace {

// Builds the fixture once per run; each early return leaves ok false with why set, and
// SKIP_WITHOUT_IMAGE shows why as the skip message.
ntfs_fixture build() {
  ntfs_fixture f;
  // Static, so the folder and the image made in it outlive build and serve every later test of the
  // run.
  static ScratchDir dir;
  if (!dir.ok()) {
    f.why = "no scratch folder";
    return f;
  }
  if (!have_tool("mkntfs") || !have_tool("ntfs-3g")) {
    f.why = "mkntfs or ntfs-3g missing";
    return f;
  }
  f.image = dir.file("pristine.img");
  f.src = dir.file("src");
  std::string cmd = std::string("sh ") + VESK_SOURCE_DIR + "/tests/ntfs/make_ntfs_image.sh " + f.image + " " +
                    dir.path() + " </dev/null >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  // system returns a wait status, so a script that did not exit normally, or exited nonzero,
  // counts as failed; only exit 77 is reported as the FUSE mount lacking root or /dev/fuse.
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
    f.why = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "the NTFS FUSE mount needs root and /dev/fuse"
                                                    : "making the NTFS image failed";
    return f;
  }
  ntfs_volume *vol = ntfs_mount(f.image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr) {
    f.why = "the library cannot mount the test image";
    return f;
  }
  // A path the library cannot resolve is simply left out of records.
  for (const char *p : {"/docs", "/docs/sub", "/big.bin", "/ads.txt", "/hello.txt", "/docs/sub/deep.bin"}) {
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, p);
    if (ni != nullptr) {
      f.records[p] = ni->mft_no;
      ntfs_inode_close(ni);
    }
  }
  ntfs_umount(vol, FALSE);
  f.ok = true;
  return f;
}

}  // namespace

const ntfs_fixture &ntfs_image() {
  static ntfs_fixture fixture = build();
  return fixture;
}

const std::vector<std::string> &deleted_paths() {
  static const std::vector<std::string> paths = {
      "/hello.txt",  "/big.bin",     "/docs/sub/deep.bin", "/中文名.txt", "/ads.txt",
      "/sparse.bin", "/comp/text.txt", "/$RECYCLE.BIN/S-1-5-21/$IAB12CD.bin", "/$RECYCLE.BIN/S-1-5-21/$RAB12CD.bin",
      "/$RECYCLE.BIN/S-1-5-21/$IEV1L00.bin", "/$RECYCLE.BIN/S-1-5-21/$REV1L00.bin"};
  return paths;
}

// Cluster size is boot-sector bytes per sector (0x0B) times sectors per cluster (0x0D), and 0x30
// holds the MFT's first cluster; records are taken as 1024 bytes. Example: 512 × 8 = 4096, MFT at
// cluster 4, record 5 → 16384 + 5120 = 21504.
u64 mft_record_offset(const std::vector<u8> &image, u64 record) {
  u64 cluster = static_cast<u64>(get_le16(&image[0x0B])) * image[0x0D];
  return get_le64(&image[0x30]) * cluster + record * 1024;
}

bool make_deleted_image(const std::string &path) {
  if (!write_file(path, read_file(ntfs_image().image)))
    return false;
  return ntfs_delete_paths(path, deleted_paths());
}
