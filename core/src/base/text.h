// Text: a string that is either borrowed (a static text or an archive text,
// both alive for the whole process) or owned. Decode results hold many archive
// texts; borrowing them avoids a copy per element. Owned texts of up to 16
// bytes live inside the Text itself, longer ones in one heap block, so a Text
// is 32 bytes and moving one copies no characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kestrano {

class Text {
 public:
  Text() noexcept { inline_[0] = 0; }
  // Owned copy of any text.
  explicit Text(const std::string& owned) { assign_owned(owned); }
  explicit Text(std::string_view owned) { assign_owned(owned); }
  explicit Text(const char* owned) { assign_owned(std::string_view(owned)); }
  // Borrowed: `s` must stay valid for the life of the process.
  static Text borrowed(std::string_view s) {
    Text t;
    t.kind_ = Kind::Borrowed;
    t.ptr_ = s.data();
    t.size_ = s.size();
    return t;
  }
  static Text copy_of(std::string_view s) { return Text(s); }

  Text(const Text& o) {
    if (o.kind_ == Kind::Heap) {
      assign_owned(o.view());
    } else {
      std::memcpy(static_cast<void*>(this), &o, sizeof(Text));
    }
  }
  Text(Text&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Text));
    o.kind_ = Kind::Inline;
    o.size_ = 0;
  }
  Text& operator=(const Text& o) {
    if (this != &o) {
      Text copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(static_cast<void*>(this), &o, sizeof(Text));
      o.kind_ = Kind::Inline;
      o.size_ = 0;
    }
    return *this;
  }
  ~Text() { release(); }

  std::string_view view() const {
    return kind_ == Kind::Inline ? std::string_view(inline_, size_) : std::string_view(ptr_, size_);
  }
  operator std::string_view() const { return view(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  bool is_owned() const { return kind_ != Kind::Borrowed; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  enum class Kind : uint8_t { Inline, Heap, Borrowed };

  void assign_owned(std::string_view s) {
    size_ = s.size();
    if (s.size() <= sizeof inline_) {
      kind_ = Kind::Inline;
      if (!s.empty()) std::memcpy(inline_, s.data(), s.size());
    } else {
      kind_ = Kind::Heap;
      char* block = new char[s.size()];
      std::memcpy(block, s.data(), s.size());
      ptr_ = block;
    }
  }
  void release() noexcept {
    if (kind_ == Kind::Heap) delete[] ptr_;
  }

  union {
    const char* ptr_;
    char inline_[16];
  };
  size_t size_ = 0;
  Kind kind_ = Kind::Inline;
};

}  // namespace kestrano
