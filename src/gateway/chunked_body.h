// A chunked request body read as RFC 9112 writes its grammar, byte by byte as it arrives, with
// every part bounded: a chunk line's length, the data, and the trailer's fields. Pure logic, no
// I/O: the connection feeds it what it reads and answers what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvo::gateway {

/// Bytes of one chunk line: its size and extensions and the line end.
inline constexpr size_t kChunkLineLimit = 1024;

/// Reads one chunked body. Chunk lines are 1*HEXDIG, then extensions ";name" or ";name=value"
/// (a token or a quoted string) with no white space, then CRLF; each chunk's data is followed by
/// CRLF; the last chunk is followed by trailer fields and an empty line. Content-Length and
/// Transfer-Encoding are refused in the trailer, which could otherwise reframe what follows.
class TChunkedBody {
 public:
  enum class EState { More, Done, Refused };

  /// `data_limit`: bytes of data accepted in all (past it, 413); `field_limit`: bytes of trailer
  /// accepted in all (past it, 431), what is left of the head's limit.
  TChunkedBody(size_t data_limit, size_t field_limit)
      : DataLimit(data_limit), FieldLimit(field_limit) {}

  /// Reads from the front of `input`; returns how much of it belongs to the body. Once Done,
  /// the rest of `input` is the next request; once Refused, Status and Error say why.
  size_t Feed(std::string_view input);

  EState State() const { return Current; }
  int Status() const { return RefusedStatus; }
  const std::string& Error() const { return RefusedError; }

 private:
  enum class EPart { SizeLine, Data, DataEnd, Trailer };

  bool Refuse(int status, std::string error);
  /// Takes bytes of a line into Line up to its LF; false when the line is not whole yet.
  bool TakeLine(std::string_view& input, size_t& used, size_t limit);
  void OnSizeLine();
  void OnTrailerLine();

  const size_t DataLimit;
  const size_t FieldLimit;
  EState Current = EState::More;
  EPart Part = EPart::SizeLine;
  std::string Line;       ///< the line being read, with its line end once whole
  uint64_t Left = 0;      ///< bytes of the current chunk's data still to come
  size_t DataSeen = 0;    ///< bytes of data in all
  size_t FieldsSeen = 0;  ///< bytes of trailer in all
  bool LineTooLong = false;
  int RefusedStatus = 0;
  std::string RefusedError;
};

}  // namespace trelvo::gateway
