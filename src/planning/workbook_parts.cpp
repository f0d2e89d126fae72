/*
 * Reads the finished workbook archive fully into memory, swaps the bodies of the named parts and
 * writes a new zip archive by hand into a string. Each part is deflated, appended behind its local
 * header and noted in a central directory that is added at the end. The file on disk is left
 * unchanged.
 */
#include "planning/workbook_parts.h"

#include <zip.h>
#include <zlib.h>

namespace planning::workbook {

namespace {

// Zip fields are little-endian: 0x0102 is written as the bytes 02 01. Bits above the low 16 are
// dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The raw deflate stream of `data` at the fastest level: the parts are what the file is, and the
// library's own level costs more than the rest of the export together.
std::string deflated(const std::string& data) {
  z_stream z{};
  // Negative window bits give a stream without zlib header and checksum, as a zip entry requires.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw core::Error(core::ErrorKind::Internal, "Could not write the workbook");
  // Room for the worst case lets a single deflate call with Z_FINISH complete; another result than
  // Z_STREAM_END counts as failure.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw core::Error(core::ErrorKind::Internal, "Could not write the workbook");
  return out;
}

}  // namespace

// Call this only after all cells are added, since the strings and rows are rendered here as they
// stand.
std::string replace_parts(const std::string& path, const Strings* strings,
                          const std::vector<std::pair<std::string, const SheetCells*>>& sheets) {
  auto fail = [] { return core::Error(core::ErrorKind::Internal, "Could not write the workbook"); };
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) throw fail();
  struct Part {
    std::string name, body;
  };
  std::vector<Part> parts;
  bool ok = true;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; ok && i < n; ++i) {
    zip_stat_t st;
    zip_file_t* f = nullptr;
    ok = zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
         (f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) != nullptr;
    if (!ok) break;
    Part part{st.name, std::string(static_cast<std::size_t>(st.size), '\0')};
    // A short read counts as failure, so a truncated part cannot reach the output.
    ok = zip_fread(f, part.body.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_fclose(f);
    parts.push_back(std::move(part));
  }
  // Closes the archive without writing, and comes before the throw so the handle is released on
  // both paths.
  zip_discard(z);
  if (!ok) throw fail();
  std::size_t replaced = 0;
  for (auto& part : parts) {
    if (strings && part.name == "xl/sharedStrings.xml") {
      part.body = strings->part();
      ++replaced;
    }
    for (const auto& [name, cells] : sheets)
      if (part.name == name) {
        part.body = cells->part(part.body);
        ++replaced;
      }
  }
  // Two sheets plus shared strings must give 3 replacements; a part name that is not found fails
  // the export instead of leaving the frame's placeholder cells in place.
  if (replaced != sheets.size() + (strings ? 1 : 0)) throw fail();

  constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  std::string out, directory;
  for (const auto& part : parts) {
    const std::string data = deflated(part.body);
    // Sizes and offsets are 32-bit fields here, so anything near 4 GiB is refused rather than
    // wrapped.
    if (data.size() > 0xFFFFFFF0u || part.body.size() > 0xFFFFFFF0u || out.size() > 0xFFFFFFF0u) throw fail();
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.body.data()), static_cast<uInt>(part.body.size())));
    // Taken before the local header is appended, because the directory entry has to point at that
    // header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The run of fields that local header and directory entry share. Checksum and sizes are
    // already known, so no trailing data descriptor is needed; the checksum covers the
    // uncompressed body.
    auto common = [&](std::string& to) {
      put16(to, 20);  // version needed
      put16(to, 0);   // flags
      put16(to, 8);   // deflate
      put16(to, 0);   // time 00:00
      put16(to, kDosDate);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(data.size()));
      put32(to, static_cast<std::uint32_t>(part.body.size()));
      put16(to, static_cast<std::uint32_t>(part.name.size()));
      put16(to, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += part.name;
    out += data;
    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += part.name;
  }
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive, which are the same in
  // a single-file archive.
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_at);
  put16(out, 0);
  return out;
}


}  // namespace planning::workbook
