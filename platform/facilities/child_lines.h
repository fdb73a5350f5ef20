// Cuts a child's output stream into lines as the data arrives.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

// A line ends at the first line feed of the data read so far or, when that holds none, at its
// first carriage return; the line end stays part of the line. A carriage return that is the last
// byte read so far is kept until more data (or the end) shows whether a line feed follows, so
// that a CR LF pair split between two reads stays one line end. Every byte is scanned once for
// each kind of line end, so long lines cost no more than short ones.
class LineCutter {
 public:
  template <class Emit>
  void feed(std::string_view data, Emit&& emit) {
    pending_.append(data);
    for (;;) {
      std::size_t lf = pending_.find('\n', lf_scanned_);
      if (lf != std::string::npos) {
        cut(lf + 1, emit);
        continue;
      }
      lf_scanned_ = pending_.size();
      if (first_cr_ == std::string::npos) {
        first_cr_ = pending_.find('\r', cr_scanned_);
        cr_scanned_ = pending_.size();
      }
      if (first_cr_ != std::string::npos && first_cr_ + 1 < pending_.size()) {
        cut(first_cr_ + 1, emit);
        continue;
      }
      break;
    }
    compact();
  }

  // The end of the stream: what is left is the last piece, with or without a line end.
  template <class Emit>
  void finish(Emit&& emit) {
    if (begin_ < pending_.size()) emit(std::string(pending_, begin_));
    pending_.clear();
    begin_ = lf_scanned_ = cr_scanned_ = 0;
    first_cr_ = std::string::npos;
  }

 private:
  template <class Emit>
  void cut(std::size_t end, Emit& emit) {
    emit(pending_.substr(begin_, end - begin_));
    begin_ = end;
    lf_scanned_ = std::max(lf_scanned_, begin_);
    // Carriage returns beyond the cut are looked for again from the new line's start.
    first_cr_ = std::string::npos;
    cr_scanned_ = begin_;
  }

  void compact() {
    if (begin_ == 0) return;
    pending_.erase(0, begin_);
    lf_scanned_ -= begin_;
    cr_scanned_ -= begin_;
    if (first_cr_ != std::string::npos) first_cr_ -= begin_;
    begin_ = 0;
  }

  std::string pending_;
  std::size_t begin_ = 0;       // where the next line starts
  std::size_t lf_scanned_ = 0;  // no line feed in [begin_, lf_scanned_)
  std::size_t cr_scanned_ = 0;  // searched for a carriage return up to here (first_cr_ if any)
  std::size_t first_cr_ = std::string::npos;
};

}  // namespace platform
