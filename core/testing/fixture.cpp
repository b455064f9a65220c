/*
 * Turns fixture SQL into archives held in memory: fixture_from_sql hashes the SQL, the cover VINs
 * and the builder's own files into a key, runs the external Python builder on a miss, and caches
 * the result both as files named by that key and in a process-wide map. fixture reads a named SQL
 * file and passes it on, real_archive loads an optional built artifact once, and fresh_copy gives
 * a copy at a new address that lives until the process exits. Each Archive keeps its bytes and the
 * Db reading them together.
 */
#include "testing/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "testing/in_child.h"

namespace kestrano::testing {

namespace fs = std::filesystem;

Archive::Archive(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
  // Storage is counted in uint64_t words, so Db reads 8-aligned bytes; size_ keeps the true
  // length, since storage rounds up: 13 bytes take 2 words.
  storage_.assign((bytes.size() + 7) / 8, 0);
  std::memcpy(storage_.data(), bytes.data(), bytes.size());
  db_ = std::make_unique<Db>(reinterpret_cast<const uint8_t*>(storage_.data()), size_);
}

// The copy gets its own storage, so a caller can read it at a different address from the archive
// that fixture_from_sql shares between callers.
const Archive& fresh_copy(const Archive& archive) {
  // Never freed, and reachable from here so that leak checkers see them kept.
  static std::mutex mutex;
  static auto* const kept = new std::vector<std::unique_ptr<Archive>>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.storage_.data());
  auto copy = std::make_unique<Archive>(std::vector<uint8_t>(bytes, bytes + archive.size_));
  std::lock_guard<std::mutex> lock(mutex);
  return *kept->emplace_back(std::move(copy));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector, the same as an empty file; callers treat
  // empty as missing.
  if (!in) return {};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

namespace {

// 64-bit FNV-1a; passing the previous hash as h chains calls, so several pieces hash as one
// stream.
uint64_t fnv1a(std::string_view data, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Closes the quote, adds an escaped quote and reopens it, so the shell sees one word whatever
    // the path holds.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::shared_ptr<Archive> fixture_from_sql(std::string_view sql,
                                          const std::vector<std::string>& cover_vins) {
  static std::mutex mutex;
  static std::map<uint64_t, std::shared_ptr<Archive>> loaded;
  std::lock_guard<std::mutex> lock(mutex);

  std::string cover_text;
  for (const auto& v : cover_vins) cover_text += v + "\n";
  uint64_t key = fnv1a(sql);
  // The marker separates the SQL from the cover text, so moving a line from one to the other
  // changes the key.
  key = fnv1a("\x01cover\x01", key);
  key = fnv1a(cover_text, key);
  // The builder and the schema script it runs decide the bytes too: an
  // edited builder must not be served archives it did not build.
  static const std::string builder_inputs = [] {
    std::string text;
    for (const fs::path& input : {fs::path(KESTRANO_BUILDER),
                                  fs::path(KESTRANO_BUILDER).parent_path() / "vpic_schema.sql"}) {
      const auto bytes = read_file(input.string());
      text.append(bytes.begin(), bytes.end());
      text += '\x01';
    }
    return text;
  }();
  key = fnv1a(builder_inputs, key);
  // A hit returns the same shared Archive to every caller with this key; nothing is ever removed
  // from the map.
  if (auto it = loaded.find(key); it != loaded.end()) return it->second;

  const fs::path dir = KESTRANO_FIXTURE_CACHE;
  fs::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  const fs::path sql_path = dir / (std::string(name) + ".sql");
  const fs::path cover_path = dir / (std::string(name) + ".cover");
  const fs::path out_path = dir / (std::string(name) + ".kar");
  // An existing .kar is reused without running the builder; a build that fails leaves the .sql,
  // .cover and .log files under the same 16-hex-digit name.
  if (!fs::exists(out_path)) {
    std::ofstream(sql_path, std::ios::binary) << sql;
    std::ofstream(cover_path, std::ios::binary) << cover_text;
    const std::string command =
        std::string(KESTRANO_PYTHON_EXE) + " " + shell_quote(KESTRANO_BUILDER) + " --fixture " +
        shell_quote(sql_path.string()) + " --cover " + shell_quote(cover_path.string()) + " -o " +
        shell_quote(out_path.string()) + " 2>" +
        shell_quote((dir / (std::string(name) + ".log")).string());
    // system() waits for the shell, which it cannot do with SIGCHLD ignored.
    make_children_waitable();
    // Any non-zero status, including a shell that could not run, throws; the builder's stderr
    // stays in the .log file.
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("archive builder failed for fixture " + sql_path.string() +
                               " (see " + std::string(name) + ".log)");
    }
  }
  auto archive = std::make_shared<Archive>(read_file(out_path.string()));
  loaded.emplace(key, archive);
  return archive;
}

std::shared_ptr<Archive> fixture(std::string_view name) {
  const std::string path = std::string(KESTRANO_FIXTURE_DIR) + "/" + std::string(name) + ".sql";
  const auto bytes = read_file(path);
  // An empty file is refused just like a missing one.
  if (bytes.empty()) throw std::runtime_error("missing fixture " + path);
  return fixture_from_sql(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::shared_ptr<Archive> real_archive() {
  // Initialized once; an empty path or an unreadable file gives a null pointer, and that null is
  // kept for every later call.
  static std::shared_ptr<Archive> archive = [] {
    const std::string path = KESTRANO_REAL_ARTIFACT;
    if (path.empty()) return std::shared_ptr<Archive>();
    const auto bytes = read_file(path);
    if (bytes.empty()) return std::shared_ptr<Archive>();
    return std::make_shared<Archive>(bytes);
  }();
  return archive;
}

}  // namespace kestrano::testing
