// The device adapter and the NTFS directory reader on images made by mkntfs
// and the FUSE driver.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "engine/common/byte_order.h"
#include "engine/disk/cache.h"
#include "engine/disk/disk.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "log_capture.h"
#include "ntfs_helpers.h"
#include "ntfs_volume.h"
#include "volume_images.h"

namespace {

// Opens the NTFS reader on an image file under a partition at offset with size bytes. status stays
// -1 when the file does not open, and the destructor closes the reader only when init returned 0.
struct open_reader {
  disk_ptr disk;
  partition_rec part;
  dir_data reader{};
  int status = -1;

  open_reader(const std::string &path, u64 offset, u64 size) : disk(file_disk_open(path.c_str(), 0, 0, 0)) {
    part = partition_at(offset, size);
    if (disk)
      status = dir_partition_ntfs_init(disk.get(), &part, &reader, 0);
  }
  ~open_reader() {
    if (status == 0)
      reader.close(&reader);
  }
  // Each entry is copied out of the engine's linked list before the list is freed.
  std::vector<file_entry> list(u64 inode) {
    std::vector<file_entry> out;
    file_entry *first = reader.read_dir(disk.get(), &part, &reader, inode);
    for (file_entry *e = first; e != nullptr; e = e->next)
      out.push_back(*e);
    free_file_list(first);
    return out;
  }
  // A set, so comparisons ignore order and any repeated name.
  std::set<std::string> names(u64 inode) {
    std::set<std::string> out;
    for (const file_entry &e : list(inode))
      out.insert(e.name);
    return out;
  }
};

// Alternate data streams appear as their own "file:stream" entries beside the file, while the
// volume's metadata files are not listed.
const std::set<std::string> kRootNames = {"$RECYCLE.BIN", "ads.txt", "ads.txt:Zone.Identifier", "ads.txt:big",
                                          "big.bin",      "comp",    "docs",                    "hello.txt",
                                          "sparse.bin",   "中文名.txt"};

// Drives the device callbacks by hand on a 1 MiB memory disk, under a partition that starts at
// 4096 and claims 1 GiB, so the partition runs far past the disk.
TEST(NtfsDevice, OperationsFollowTheirContract) {
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = partition_at(4096, 1ull << 30);
  ntfs_device_private priv{disk.get(), &part, 0, false, nullptr, 0, 0, 0, 0};
  ntfs_device dev{};
  dev.d_private = &priv;
  // SEEK_END counts from the partition's size, not the disk's: 2^30 − 512.
  EXPECT_EQ(ntfs_device_dorvikon_io_seek(&dev, -512, SEEK_END), static_cast<s64>((1ull << 30) - 512));
  // An unknown whence of 99 is refused, and the position stays where the previous seek left it.
  EXPECT_EQ(ntfs_device_dorvikon_io_seek(&dev, 7, 99), static_cast<s64>((1ull << 30) - 512));
  // A second open fails with EBUSY and a second close with EBADF, so open and close must
  // alternate.
  EXPECT_EQ(ntfs_device_dorvikon_io_open(&dev, O_RDONLY), 0);
  EXPECT_TRUE(NDevReadOnly(&dev));
  EXPECT_EQ(ntfs_device_dorvikon_io_open(&dev, O_RDONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(ntfs_device_dorvikon_io_close(&dev), 0);
  EXPECT_EQ(ntfs_device_dorvikon_io_close(&dev), -1);
  EXPECT_EQ(errno, EBADF);

  // The disk ends long before the partition does: a read there is short and
  // reports nothing read, leaving the position.
  u8 buf[1024];
  // The partition starts at disk offset 4096, so device position 0 reads the bytes poked there.
  mem_disk_poke(disk.get(), 4096, "NTFS", 4);
  ntfs_device_dorvikon_io_seek(&dev, 0, SEEK_SET);
  EXPECT_EQ(ntfs_device_dorvikon_io_read(&dev, buf, 512), 512);
  EXPECT_EQ(memcmp(buf, "NTFS", 4), 0);
  EXPECT_EQ(ntfs_device_dorvikon_io_seek(&dev, 0, SEEK_CUR), 512);
  // Device position 1 MiB − 4096 − 512 is disk offset 1 MiB − 512, so a 1024-byte read crosses the
  // disk's end.
  ntfs_device_dorvikon_io_seek(&dev, (1 << 20) - 4096 - 512, SEEK_SET);
  EXPECT_EQ(ntfs_device_dorvikon_io_read(&dev, buf, 1024), 0);
  EXPECT_EQ(ntfs_device_dorvikon_io_seek(&dev, 0, SEEK_CUR), (1 << 20) - 4096 - 512);
  // stat and ioctl are not supported and answer -1.
  EXPECT_EQ(ntfs_device_dorvikon_io_stat(&dev, nullptr), -1);
  EXPECT_EQ(ntfs_device_dorvikon_io_ioctl(&dev, 0, nullptr), -1);
}

// A read the disk fails is an error to the NTFS library, never a read of
// nothing, which it takes for the end of the device: through the read cache
// (which answers a failed first sector with a count of 0) and without it,
// at the device and through the library's own reader.
TEST(NtfsDevice, AFailedReadIsAnErrorNotTheEnd) {
  // The sector at 8192 fails in both setups. d_ops is set so that ntfs_pread, the library's own
  // reader, reaches these callbacks.
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "through the cache" : "straight");
    disk_handle *faulty = fault_disk_wrap(mem_disk_new(1 << 20));
    disk_double_faults(faulty).fail_reads(8192, 512);
    disk_ptr disk(cached ? disk_cache_wrap(faulty, DISK_CACHE_8K) : faulty);
    partition_rec part = partition_at(0, 1 << 20);
    ntfs_device_private priv{disk.get(), &part, 0, false, nullptr, 0, 0, 0, 0};
    ntfs_device dev{};
    dev.d_private = &priv;
    dev.d_ops = &ntfs_device_dorvikon_io_ops;
    u8 buf[4096];
    errno = 0;
    // The 4096-byte read at 8192 covers the failing sector, so it must give -1 with EIO; a 0 would
    // make the library stop as if the device had ended.
    EXPECT_EQ(ntfs_device_dorvikon_io_pread(&dev, buf, sizeof(buf), 8192), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(ntfs_pread(&dev, 8192, sizeof(buf), buf), -1);
    EXPECT_EQ(errno, EIO);
    ntfs_device_dorvikon_io_seek(&dev, 8192, SEEK_SET);
    // A failed read through the plain read callback also sets read_failed in the private data.
    EXPECT_EQ(ntfs_device_dorvikon_io_read(&dev, buf, 512), -1);
    EXPECT_TRUE(priv.read_failed);
    // The end of the partition is still the end: nothing read, no error.
    EXPECT_EQ(ntfs_device_dorvikon_io_pread(&dev, buf, 512, 1 << 20), 0);
  }
}

// Checks the reader with the volume at offset 0 and inside an MBR image two MiB larger than the
// plain one.
TEST(NtfsReader, MountsPlainAndPartitionedImages) {
  SKIP_WITHOUT_IMAGE();
  ScratchDir dir;
  const std::string &plain = ntfs_image().image;
  u64 size = file_size_of(plain);
  std::string mbr = dir.file("mbr.img");
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(size + (2 << 20)) + " " + mbr));
  // This is sfdisk's script input: one partition starting at sector 2048, of MBR type 7.
  ASSERT_TRUE(write_file(dir.file("layout"), {'s', 't', 'a', 'r', 't', '=', '2', '0', '4', '8', ',', ' ', 't', 'y', 'p', 'e', '=', '7', '\n'}));
  ASSERT_TRUE(run_quiet("sh -c \"sfdisk -q " + mbr + " < " + dir.file("layout") + "\""));
  // bs=1M with seek=1 puts the volume at 1 MiB, which is sector 2048 × 512, and notrunc keeps the
  // partition table.
  ASSERT_TRUE(run_quiet("dd if=" + plain + " of=" + mbr + " bs=1M seek=1 conv=notrunc,sparse"));
  struct {
    std::string path;
    u64 offset;
  } cases[] = {{plain, 0}, {mbr, 1 << 20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    open_reader r(c.path, c.offset, size);
    ASSERT_EQ(r.status, 0);
    // After init the reader stands at the root, MFT record 5.
    EXPECT_EQ(r.reader.current_inode, 5u);
    EXPECT_STREQ(r.reader.current_dir, "/");
    EXPECT_EQ(r.names(5), kRootNames);
  }
}

// The boot sector's cluster at 0x38 locates $MFTMirr, and its first 16 bytes are overwritten with
// 0x5A so the copy no longer matches. The open must still succeed, log the repair notice and list
// the root as usual.
TEST(NtfsReader, DamagedMirrorFallsBackToStartup) {
  SKIP_WITHOUT_IMAGE();
  ScratchDir dir;
  std::vector<u8> bytes = read_file(ntfs_image().image);
  u64 cluster = static_cast<u64>(get_le16(&bytes[0x0B])) * bytes[0x0D];
  u64 mirror = get_le64(&bytes[0x38]) * cluster;
  memset(&bytes[mirror], 0x5A, 16);
  std::string path = dir.file("mirror.img");
  ASSERT_TRUE(write_file(path, bytes));
  LogCapture log;
  open_reader r(path, 0, bytes.size());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(log.text().find("NTFS filesystem need to be repaired.\n"), std::string::npos);
  EXPECT_EQ(r.names(5), kRootNames);
}

TEST(NtfsReader, RefusesWhatIsNoNtfs) {
  ScratchDir dir;
  std::string path = dir.file("zero.img");
  // An all-zero megabyte holds no NTFS boot sector, so init gives -1 and the destructor skips
  // close.
  ASSERT_TRUE(write_file(path, std::vector<u8>(1 << 20, 0)));
  open_reader r(path, 0, 1 << 20);
  EXPECT_EQ(r.status, -1);
}

// Checks that each stream entry shares its file's record number and time stamps and carries its
// own size.
TEST(NtfsReader, ListsStreamsAndCopiesThemBitExact) {
  SKIP_WITHOUT_IMAGE();
  open_reader r(ntfs_image().image, 0, file_size_of(ntfs_image().image));
  ASSERT_EQ(r.status, 0);
  std::vector<file_entry> root = r.list(5);
  std::map<std::string, file_entry> by_name;
  for (const file_entry &e : root)
    by_name[e.name] = e;
  ASSERT_EQ(by_name.count("ads.txt:big"), 1u);
  EXPECT_EQ(by_name["ads.txt"].inode, by_name["ads.txt:big"].inode);
  EXPECT_EQ(by_name["ads.txt"].mtime, by_name["ads.txt:Zone.Identifier"].mtime);
  EXPECT_EQ(by_name["ads.txt:big"].size, 9000u);
  // Octal modes: 040555 is a directory with r-x for all, and 0100444 is a read-only regular file.
  EXPECT_EQ(by_name["docs"].mode, 040555);
  EXPECT_EQ(by_name["big.bin"].mode, 0100444);
  EXPECT_EQ(by_name["big.bin"].size, 300000u);
  EXPECT_GT(by_name["big.bin"].mtime, 1600000000);
  EXPECT_EQ(r.names(by_name["docs"].inode), std::set<std::string>{"sub"});

  ScratchDir out;
  std::string src = ntfs_image().src;
  struct {
    const char *name;
    std::string original;
  } cases[] = {{"big.bin", src + "/big.bin"},      {"ads.txt:big", src + "/ads.big"},
               {"ads.txt", src + "/ads.txt"},      {"中文名.txt", src + "/中文名.txt"},
               {"hello.txt", src + "/hello.txt"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ntfs_copy(r.disk.get(), &r.part, &r.reader, &by_name[c.name], out.path().c_str(), "/", c.name), 0);
    EXPECT_EQ(read_file(out.file(c.name)), read_file(c.original));
  }
  // Sparse and compressed files come back through the library whole.
  ASSERT_EQ(ntfs_copy(r.disk.get(), &r.part, &r.reader, &by_name["sparse.bin"], out.path().c_str(), "/", "sparse.bin"),
            0);
  // Expected content: 100 blocks of 4096 zero bytes for the hole, followed by the bytes written
  // after it.
  std::vector<u8> sparse(100 * 4096, 0), tail = read_file(src + "/sparse.tail");
  sparse.insert(sparse.end(), tail.begin(), tail.end());
  EXPECT_EQ(read_file(out.file("sparse.bin")), sparse);
  // text.txt sits under comp, so its entry is found by listing comp's record.
  file_entry comp{};
  for (const file_entry &e : r.list(by_name["comp"].inode))
    if (strcmp(e.name, "text.txt") == 0)
      comp = e;
  ASSERT_NE(comp.inode, 0u);
  ASSERT_EQ(ntfs_copy(r.disk.get(), &r.part, &r.reader, &comp, out.path().c_str(), "/", "text.txt"), 0);
  EXPECT_EQ(read_file(out.file("text.txt")), read_file(src + "/comp/text.txt"));
}

// The image sits in memory behind a fault layer with no cache. The failure is set only after init
// and listing, so the copy is the only step that meets it.
TEST(NtfsReader, ReadErrorFailsTheCopy) {
  SKIP_WITHOUT_IMAGE();
  std::vector<u8> bytes = read_file(ntfs_image().image);
  disk_ptr disk(fault_disk_wrap(mem_disk_new(bytes)));
  partition_rec part = partition_at(0, bytes.size());
  dir_data reader{};
  ASSERT_EQ(dir_partition_ntfs_init(disk.get(), &part, &reader, 0), 0);
  file_entry *first = reader.read_dir(disk.get(), &part, &reader, 5);
  file_entry big{};
  for (file_entry *e = first; e != nullptr; e = e->next)
    if (strcmp(e->name, "big.bin") == 0)
      big = *e;
  free_file_list(first);
  ASSERT_NE(big.inode, 0u);
  // Find big.bin's first cluster through the library and make it unreadable.
  ntfs_volume *vol = ntfs_reader_volume(&reader);
  ntfs_inode *ni = ntfs_inode_open(vol, big.inode);
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  ASSERT_NE(na, nullptr);
  ASSERT_EQ(ntfs_attr_map_whole_runlist(na), 0);
  // The first run's cluster times the cluster size is big.bin's first byte on disk. The sector
  // 8192 bytes further in is failed, so the copy breaks partway through.
  u64 at = static_cast<u64>(na->rl[0].lcn) * vol->cluster_size;
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
  disk_double_faults(disk.get()).fail_reads(at + 8192, 512);

  ScratchDir out;
  LogCapture log;
  // The copy must return -1, log the read error and leave an empty or missing output file instead
  // of partial data.
  EXPECT_EQ(ntfs_copy(disk.get(), &part, &reader, &big, out.path().c_str(), "/", "big.bin"), -1);
  EXPECT_NE(log.text().find("ERROR: Couldn't read file"), std::string::npos);
  EXPECT_TRUE(read_file(out.file("big.bin")).empty());
  reader.close(&reader);
}

// A stream is listed with its whole size, past 4 GiB too, and one whose
// size cannot be true is listed as its record claims it, not as 0; a copy
// of a stream that does not hold its size fails as unreadable and leaves
// nothing.
TEST(NtfsReader, ListsWholeSizesAndCopiesOnlyWholeStreams) {
  if (!have_tool("mkntfs") || !have_tool("ntfscp"))
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  ScratchDir dir;
  const std::string image = dir.file("ntfs.img");
  const std::vector<u8> big = pattern_bytes(5, 300000);
  ASSERT_TRUE(make_ntfs_volume(dir, image, 4, {{"big.bin", big}}));
  ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  ASSERT_NE(vol, nullptr);
  ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, "/big.bin");
  ASSERT_NE(ni, nullptr);
  const u64 record = ni->mft_no;
  ntfs_inode_close(ni);
  ntfs_umount(vol, FALSE);
  const std::vector<u8> pristine = read_file(image);

  const struct {
    u64 size;  // data and initialized size of big.bin's stream
    int copy;
  } cases[] = {{300000, 0}, {5000000000ull, -1}, {1ull << 60, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<u8> bytes = pristine;
    u8 *rec = &bytes[mft_record_offset(bytes, record)];
    // 0x80 is the $DATA attribute. In its non-resident header, offset 48 holds the data size and
    // 56 the initialized size, each written here as two little-endian 32-bit halves.
    const u32 data = mft_attribute_offset(rec, 0x80);
    ASSERT_NE(data, 0u);
    for (u32 field : {48u, 56u}) {
      put_le32(rec + data + field, static_cast<u32>(c.size));
      put_le32(rec + data + field + 4, static_cast<u32>(c.size >> 32));
    }
    disk_ptr disk(mem_disk_new(bytes));
    partition_rec part = partition_at(0, bytes.size());
    dir_data reader{};
    ASSERT_EQ(dir_partition_ntfs_init(disk.get(), &part, &reader, 0), 0);
    file_entry *first = reader.read_dir(disk.get(), &part, &reader, 5);
    file_entry entry{};
    for (file_entry *e = first; e != nullptr; e = e->next)
      if (strcmp(e->name, "big.bin") == 0)
        entry = *e;
    free_file_list(first);
    EXPECT_EQ(entry.size, c.size);
    ASSERT_EQ(entry.inode, record);
    ScratchDir out;
    // The failure tally is reset before each copy and read only when a failure is expected, so a
    // good copy is checked against the zeroed tally.
    copy_failure_begin();
    EXPECT_EQ(ntfs_copy(disk.get(), &part, &reader, &entry, out.path().c_str(), "/", "big.bin"), c.copy);
    copy_tally tally = {};
    if (c.copy != 0)
      copy_failure_count(&tally);
    EXPECT_EQ(tally.failed[COPY_FAILED_READ], c.copy != 0 ? 1 : 0);
    EXPECT_EQ(read_file(out.file("big.bin")), c.copy == 0 ? big : std::vector<u8>());
    reader.close(&reader);
  }
}

// NTFS stamps count 100 ns ticks, and 116444736000000000 is the count at the Unix epoch, so one
// day of 10^7 × 86400 ticks gives 86400.
TEST(NtfsReader, TimeConversion) {
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull), 0);
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull + 10000000ull * 86400), 86400);
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull - 10000000ull), -1);
  // Part of a second rounds toward zero on both sides of 1970.
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull - 5000000ull), 0);
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull - 15000000ull), -1);
  EXPECT_EQ(ntfs_time_to_unix(116444736000000000ull + 15000000ull), 1);
  // Time stamps at the limits of the field: the exact quotient, cut to 32 bits.
  struct Limit {
    u64 stamp;
  } limits[] = {{0}, {1}, {0x7fffffffffffffffull}, {0x8000000000000000ull}, {0xffffffffffffffffull}};
  for (const Limit &limit : limits) {
    // The stamp is read as signed 64-bit, so 0x8000000000000000 is the most negative value. The
    // 128-bit division truncates toward zero and is then cut to 32 bits, as the function must do.
    __int128 exact = (static_cast<__int128>(static_cast<s64>(limit.stamp)) - 116444736000000000LL) / 10000000;
    EXPECT_EQ(ntfs_time_to_unix(limit.stamp), static_cast<s32>(static_cast<s64>(exact))) << limit.stamp;
  }
}

}  // namespace

namespace {

// A name with an unpaired surrogate cannot be converted; it is listed with
// a replacement character rather than dropped.
TEST(NtfsReader, KeepsNamesThatDoNotConvert) {
  // The library, with writable mount flags of 0, creates a file in the root of a copy whose UTF-16
  // name is 'a', a lone high surrogate 0xD800, then 'b'.
  SKIP_WITHOUT_IMAGE();
  ScratchDir dir;
  std::string path = dir.file("badname.img");
  ASSERT_TRUE(write_file(path, read_file(ntfs_image().image)));
  ntfs_volume *vol = ntfs_mount(path.c_str(), static_cast<ntfs_mount_flags>(0));
  ASSERT_NE(vol, nullptr);
  ntfs_inode *root = ntfs_inode_open(vol, FILE_root);
  ASSERT_NE(root, nullptr);
  const ntfschar name[3] = {cpu_to_le16('a'), cpu_to_le16(0xD800), cpu_to_le16('b')};
  ntfs_inode *ni = ntfs_create(root, const_cpu_to_le32(0), const_cast<ntfschar *>(name), 3, S_IFREG);
  ASSERT_NE(ni, nullptr);
  ntfs_inode_close(ni);
  ntfs_inode_close(root);
  // The unmount must succeed so the new record is on disk before the reader opens the image; the
  // reader then lists the name as "a?b".
  ASSERT_EQ(ntfs_umount(vol, FALSE), 0);

  open_reader r(path, 0, file_size_of(path));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.names(5).count("a?b"), 1u);
}

}  // namespace
