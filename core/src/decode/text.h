// Text: a string that is either borrowed (a static text or an archive text,
// both alive for the whole process) or owned. Decode results hold many archive
// texts; borrowing them avoids a copy per element.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kestrano {

class Text {
 public:
  Text() = default;
  // Owned copy of any text.
  explicit Text(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}
  // Borrowed: `s` must stay valid for the life of the process.
  static Text borrowed(std::string_view s) {
    Text t;
    t.view_ = s;
    return t;
  }
  static Text copy_of(std::string_view s) { return Text(std::string(s)); }

  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : view_; }
  operator std::string_view() const { return view(); }
  bool empty() const { return view().empty(); }
  size_t size() const { return view().size(); }
  bool is_owned() const { return is_owned_; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string owned_;
  std::string_view view_;
  bool is_owned_ = false;
};

}  // namespace kestrano
