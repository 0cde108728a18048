// A stream buffer that puts a time stamp in front of every line written
// through it and passes everything on to another buffer; orvaned's
// "--timestamps" wraps its standard output's buffer in one.
//
// Ownership: borrows the target buffer, which must outlive it.
// Threading: one writer at a time, as for any stream buffer.
// Failures: a failed write to the target is passed back to the stream.
#pragma once

#include <functional>
#include <streambuf>
#include <string>

namespace orv::server {

// The local time as "YYYY-MM-DD HH:MM:SS ".
std::string LocalTimePrefix();

class TimestampingBuffer final : public std::streambuf {
 public:
  using Prefix = std::function<std::string()>;
  explicit TimestampingBuffer(std::streambuf* target, Prefix prefix = LocalTimePrefix)
      : target_(target), prefix_(std::move(prefix)) {}
  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  Prefix prefix_;
  bool atLineStart_ = true;
};

}  // namespace orv::server
