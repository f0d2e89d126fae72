/*
 * Turns a plain secret into prefixed base64 text and back, and manages the key file both
 * directions share. Writing runs from write_secret through protect, which may create the key file;
 * reading runs from read_secret through reveal, which only reads it. Both must be given the same
 * configured directory, or reading looks for a different key. g_key_mu orders key file access
 * between threads, and link() settles races between processes.
 */
#include "settings/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "db/pool.h"
#include "db/session.h"
#include "settings/keys.h"
#include "settings/store.h"

namespace settings::secrets {

namespace fs = std::filesystem;

namespace {

const core::log::Logger kLog("settings.secrets");

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Has to run before other libsodium calls. If the initialisation throws, call_once leaves the flag
// unset and the next caller tries again.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw core::Error(core::ErrorKind::Internal, "libsodium could not be initialised");
  });
}

std::optional<Key> read_key(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Key key{};
  in.read(reinterpret_cast<char*>(key.data()), key.size());
  if (in.gcount() != static_cast<std::streamsize>(key.size())) return std::nullopt;
  char extra;
  // A file longer than the key is rejected just like a short one, so only a file of exactly the
  // key's size counts.
  if (in.read(&extra, 1)) return std::nullopt;  // not a key file of ours
  return key;
}

// Writes a fresh key to a private temporary file and links it into place; link() refuses when
// another process created the key first, and then that key wins.
Key create_key(const fs::path& dir, const fs::path& file) {
  std::error_code ec;
  // An error here is ignored on purpose of the next step: when the directory is really missing,
  // open() fails and throws.
  fs::create_directories(dir, ec);
  Key key{};
  randombytes_buf(key.data(), key.size());
  // The process id keeps two processes off each other's temporary file; threads of one process are
  // kept apart by g_key_mu, which the caller holds.
  fs::path tmp = dir / (std::string(kKeyFileName) + ".tmp." + std::to_string(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw core::Error(core::ErrorKind::Internal, "The secret key file could not be created");
  ::fchmod(fd, 0600);
  // A short write counts as failure. The fsync comes before link(), so the final name is given
  // only to a file whose contents were flushed.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    throw core::Error(core::ErrorKind::Internal, "The secret key file could not be written");
  }
  int linked = ::link(tmp.c_str(), file.c_str());
  ::unlink(tmp.c_str());
  if (linked != 0) {
    sodium_memzero(key.data(), key.size());
    // This process's own key is dropped, since sealing with it would produce values that the key
    // on disk cannot open.
    if (auto existing = read_key(file)) return *existing;
    throw core::Error(core::ErrorKind::Internal, "The secret key file is not usable");
  }
  return key;
}

std::mutex g_key_mu;

Key key_for_writing(const fs::path& dir) {
  std::lock_guard lock(g_key_mu);
  fs::path file = dir / kKeyFileName;
  if (auto k = read_key(file)) return *k;
  std::error_code ec;
  // A file that exists but does not read as a key is never replaced: values sealed under the old
  // key could not be opened with a new one.
  if (fs::exists(file, ec)) throw core::Error(core::ErrorKind::Internal, "The secret key file is not usable");
  return create_key(dir, file);
}

}  // namespace

fs::path data_dir_for(const db::Pool& pool, const fs::path& configured) {
  if (!configured.empty()) return configured;
  const auto& loc = pool.location();
  if (loc.in_memory || loc.path.empty()) return fs::current_path();
  fs::path parent = fs::path(loc.path).parent_path();
  // A bare file name such as "app.db" has an empty parent, which stands for the current directory.
  return parent.empty() ? fs::path(".") : parent;
}

bool is_protected(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

std::string protect(const fs::path& data_dir, std::string_view plain) {
  ensure_sodium();
  Key key = key_for_writing(data_dir);
  // Layout: nonce, then authentication tag, then ciphertext. With a 24-byte nonce and a 16-byte
  // tag, a 20-byte secret fills 60 bytes and becomes 80 base64 characters after the prefix.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  // A nonce must not repeat under one key. Drawing a new one per call also makes the same secret
  // seal to different text each time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminating zero, which is cut off here.
  b64.resize(std::char_traits<char>::length(b64.c_str()));
  return std::string(kPrefix) + b64;
}

std::optional<std::string> reveal(const fs::path& data_dir, std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  ensure_sodium();
  std::string_view b64 = stored.substr(kPrefix.size());
  if (b64.empty()) return std::nullopt;  // a bare prefix holds nothing to open
  // Decoded data is shorter than its base64 text, so this size is enough; len receives the real
  // count.
  std::vector<unsigned char> box(b64.size());
  std::size_t len = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  std::optional<Key> key;
  {
    // Locked only while reading the file. Unlike key_for_writing, this path never creates a key: a
    // new one could not open an existing value.
    std::lock_guard lock(g_key_mu);
    key = read_key(data_dir / kKeyFileName);
  }
  if (!key) return std::nullopt;
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      box.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                      box.data(), key->data());
  sodium_memzero(key->data(), key->size());
  // The tag check fails for a wrong key as well as for altered data, so neither yields partial
  // text.
  if (rc != 0) return std::nullopt;
  return plain;
}

std::string read_secret(db::Session& session, std::string_view key, const fs::path& data_dir) {
  auto stored = get_raw(session, key);
  if (!stored || stored->empty()) return {};
  auto plain = reveal(data_dir_for(session.pool(), data_dir), *stored);
  if (!plain) {
    kLog.warning("Stored {} cannot be decrypted (the key file belongs to another installation?) — treated as not set",
                 key);
    return {};
  }
  return trim(*plain);
}

void write_secret(db::Session& session, std::string_view key, std::string_view plain, const fs::path& data_dir) {
  std::string v = trim(plain);
  // An empty value skips sealing, so clearing a secret neither needs nor creates the key file.
  put_raw(session, key, v.empty() ? v : protect(data_dir_for(session.pool(), data_dir), v));
}

std::string mask(std::string_view plain) {
  if (plain.empty()) return {};
  // Count characters, not bytes, for the last four.
  std::vector<std::size_t> starts;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, leaving the start of each
  // character. "abcdé" has five starts in six bytes and gives "****bcdé".
  for (std::size_t i = 0; i < plain.size(); ++i)
    if ((static_cast<unsigned char>(plain[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() < 4) return "****";
  return "****" + std::string(plain.substr(starts[starts.size() - 4]));
}

}  // namespace settings::secrets
