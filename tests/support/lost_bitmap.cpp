// An exFAT volume whose allocation bitmap's entry was lost.
#include "lost_bitmap.h"

#include <unistd.h>

#include "engine/common/byte_order.h"
#include "exfat_mount.h"
#include "reformatted_card.h"

// Clears the top bit of the entry's type byte, 0x81 to 0x01, so it reads as not in use; only the
// root folder's first cluster is searched, and a volume under 512 bytes, shifts outside exFAT's, a
// root cluster below 2 or no such entry give false.
bool lose_exfat_bitmap_entry(std::vector<u8> *volume) {
  if (volume->size() < 512)
    return false;
  const u8 *boot = volume->data();
  // The shifts exFAT allows: sectors of 512 to 4096 bytes, clusters of up
  // to 32 MiB.
  if (boot[108] < 9 || boot[108] > 12 || boot[108] + boot[109] > 25)
    return false;
  // Byte 108 holds the sector shift and 109 the cluster shift: 9 and 3 give 512-byte sectors and
  // 4096-byte clusters.
  const u64 sector = u64{1} << boot[108];
  const u64 cluster = sector << boot[109];
  const u64 root = get_le32(boot + 96);
  if (root < 2)
    return false;
  // Byte 88 gives the cluster heap's start in sectors and 96 the root's cluster, counted from 2: a
  // heap at sector 2048 and root cluster 4, with the sizes above, put the root at 1,048,576 +
  // 8,192 = 1,056,768.
  const u64 at = get_le32(boot + 88) * sector + (root - 2) * cluster;
  for (u64 entry = at; entry < at + cluster && entry + 32 <= volume->size(); entry += 32)
    if ((*volume)[entry] == 0x81) {
      (*volume)[entry] = 0x01;
      return true;
    }
  return false;
}

bool make_exfat_without_bitmap(const ScratchDir &dir, const std::string &image, std::vector<volume_file> *files,
                               std::string *skip) {
  files->clear();
  *skip = "";
  // Every tool is checked before anything is written; true with `skip` set means the test skips
  // rather than fails.
  if (const char *missing = card_tools_missing())
    *skip = std::string(missing) + " is needed for the files";
  for (const char *tool : {"mkfs.exfat", "ffmpeg"})
    if (skip->empty() && !have_tool(tool))
      *skip = std::string(tool) + " is needed to make the volume";
  if (!skip->empty())
    return true;
  // Tones of 300 to 930 Hz, one per file, without metadata.
  for (int i = 0; i < 10; i++) {
    const std::string name = "tone" + std::to_string(i) + ".wav";
    if (!run_quiet("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(300 + 70 * i) +
                   ":duration=4 -ac 1 -ar 8000 -c:a pcm_s16le -bitexact -map_metadata -1 " +
                   shell_quote(dir.file(name))))
      return false;
    files->push_back({name, read_file(dir.file(name))});
    // 44 bytes of header and 64,000 of samples: sixteen clusters.
    if (files->back().data.size() != 64044)
      return false;
  }
  const std::vector<volume_file> card = card_files(dir);
  if (card.size() != 41)
    return false;
  // Six card files, stored in the root by base name: they become files 10 to 15, of which 11, 13
  // and 15 are deleted below.
  for (const size_t i : {0, 1, 2, 5, 9, 33})
    files->push_back({card[i].path.substr(card[i].path.rfind('/') + 1), card[i].data});
  if (!run_quiet("truncate -s 32M " + shell_quote(image) + " && mkfs.exfat -c 4096 " + shell_quote(image) +
                 " >/dev/null"))
    return false;
  {
    // Scoped so the mount is released before the image is read back.
    LoopMount mount(image, dir.file("exfat-mnt"));
    if (!mount.ok()) {
      *skip = "root, loop devices and exfat-fuse are needed to fill the volume";
      files->clear();
      return true;
    }
    for (const volume_file &f : *files)
      if (!write_file(dir.file("exfat-mnt/" + f.path), f.data))
        return false;
    // Every other photo or document is deleted again: its clusters are free,
    // its bytes still there.
    for (size_t i = 0; i < files->size(); i++)
      if (lost_bitmap_file_deleted(i) && unlink(dir.file("exfat-mnt/" + (*files)[i].path).c_str()) != 0)
        return false;
    if (!mount.release())
      return false;
  }
  std::vector<u8> volume = read_file(image);
  return lose_exfat_bitmap_entry(&volume) && write_file(image, volume);
}
