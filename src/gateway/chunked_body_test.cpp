/*
 * Runs whole and broken chunked bodies through TChunkedBody and compares the final state and the
 * refusal status. Check does the work for each case: it feeds the same bytes once in one piece and
 * once one at a time, which exercises the places where a line or a chunk is split between calls.
 * The first test is a table of grammar cases, the second adds up data over several chunks. Error
 * texts are printed on failure but not compared.
 */
#include "gateway/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

using EState = TChunkedBody::EState;

// Small enough for short bodies to cross: hex 64 is the largest chunk that fits, and the row with
// hex 65, which is 101, gets a 413.
constexpr size_t kData = 100;
constexpr size_t kFields = 64;

// Status stays 0 for bodies that are done or unfinished, as the reader reports 0 until it refuses.
struct TCase {
  const char* Name;
  std::string Body;
  EState State;
  int Status = 0;
};

/// Feeds `body` whole, then byte by byte: the verdict must not depend on how it arrives. A body
/// that is done must have taken exactly its own bytes, leaving "NEXT" for the next request.
void Check(const TCase& c) {
  // Only a finished body gets the extra bytes; after an unfinished one they would be read as more
  // of the body and could change its state.
  const std::string input = c.Body + (c.State == EState::Done ? "NEXT" : "");
  for (const bool bytewise : {false, true}) {
    // A new reader for each pass, because it keeps its position and its counts between calls.
    TChunkedBody body(kData, kFields);
    size_t used = 0;
    if (bytewise) {
      // Stops at the first verdict, so for a finished body the sum in used covers the body alone,
      // as the single call must report too.
      for (size_t i = 0; i < input.size() && body.State() == EState::More; ++i) {
        used += body.Feed(std::string_view(input).substr(i, 1));
      }
    } else {
      used = body.Feed(input);
    }
    EXPECT_EQ(body.State(), c.State) << c.Name << (bytewise ? ", byte by byte" : "");
    EXPECT_EQ(body.Status(), c.Status) << c.Name << ": " << body.Error();
    if (c.State == EState::Done) {
      EXPECT_EQ(input.substr(used), "NEXT") << c.Name;
    }
  }
}

/// `count` short trailer lines, "A: 1" and on.
std::string ManyLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines += "A: " + std::to_string(i) + "\r\n";
  return lines;
}

// In the row with data shorter than its size, the five data bytes are "hel" and its CRLF, so "0"
// and its CRLF stand where a bare CRLF belongs. The overflow row has 17 digits whose low 64 bits
// are 5, the length of "hello", so a reader that let the size wrap would accept it.
TEST(ChunkedBody, TakesTheGrammarAndNothingBeside) {
  // The NUL row passes its length, 19, because a string built from the literal alone would stop at
  // the NUL. The two endless rows hold 1025 and 1026 bytes with no line end, so they are refused
  // for length alone, before any line is whole.
  const TCase cases[] = {
      {.Name = "one chunk", .Body = "5\r\nhello\r\n0\r\n\r\n", .State = EState::Done},
      {.Name = "two chunks, hex size",
       .Body = "a\r\n0123456789\r\n1\r\nx\r\n0\r\n\r\n",
       .State = EState::Done},
      {.Name = "upper-case hex", .Body = "A\r\n0123456789\r\n0\r\n\r\n", .State = EState::Done},
      {.Name = "leading zeros", .Body = "0005\r\nhello\r\n000\r\n\r\n", .State = EState::Done},
      {.Name = "extensions",
       .Body = "5;a=b;c\r\nhello\r\n0;z=\"q \\\" x\"\r\n\r\n",
       .State = EState::Done},
      {.Name = "a trailer field", .Body = "0\r\nX-Sum: 5\r\n\r\n", .State = EState::Done},
      {.Name = "empty body", .Body = "0\r\n\r\n", .State = EState::Done},
      {.Name = "size with plus",
       .Body = "+5\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "size with minus",
       .Body = "-5\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "size with 0x",
       .Body = "0x5\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "space after size",
       .Body = "5 \r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "space before size",
       .Body = " 5\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "empty size",
       .Body = "\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "64-bit overflow",
       .Body = "10000000000000005\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "larger than the limit", .Body = "65\r\n", .State = EState::Refused, .Status = 413},
      {.Name = "data shorter than its size",
       .Body = "5\r\nhel\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "data longer than its size",
       .Body = "5\r\nhello!\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "bare LF after size",
       .Body = "5\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "bare LF after data",
       .Body = "5\r\nhello\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "bare LF at the end", .Body = "0\r\n\n", .State = EState::Refused, .Status = 400},
      {.Name = "extension without a name",
       .Body = "5;\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "space in an extension value",
       .Body = "5;a=b c\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "space before ;",
       .Body = "5 ;a=b\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "NUL in an extension",
       .Body = std::string("5;a\0b\r\nhello\r\n0\r\n\r\n", 19),
       .State = EState::Refused,
       .Status = 400},
      {.Name = "CR in an extension",
       .Body = "5;a\rb\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "unclosed quoted extension",
       .Body = "5;a=\"b\r\nhello\r\n0\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "Content-Length in the trailer",
       .Body = "0\r\nContent-Length: 5\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "Transfer-Encoding in the trailer",
       .Body = "0\r\ntransfer-encoding: chunked\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "folded trailer",
       .Body = "0\r\nX-A: 1\r\n 2\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "trailer line that is no field",
       .Body = "0\r\nGET / HTTP/1.1\r\n\r\n",
       .State = EState::Refused,
       .Status = 400},
      {.Name = "trailer past its limit",
       .Body = "0\r\nX-A: " + std::string(60, 'a') + "\r\n",
       .State = EState::Refused,
       .Status = 431},
      {.Name = "many trailer lines past the limit",
       .Body = "0\r\n" + ManyLines(20),
       .State = EState::Refused,
       .Status = 431},
      {.Name = "endless leading zeros",
       .Body = std::string(kChunkLineLimit + 1, '0'),
       .State = EState::Refused,
       .Status = 400},
      {.Name = "endless extension",
       .Body = "5;" + std::string(kChunkLineLimit, 'a'),
       .State = EState::Refused,
       .Status = 400},
      {.Name = "no end after the last chunk", .Body = "0\r\n", .State = EState::More},
      {.Name = "data still to come", .Body = "5\r\nhel", .State = EState::More},
  };
  for (const TCase& c : cases) Check(c);
}

TEST(ChunkedBody, DataCountsAgainstTheLimitOverAllChunks) {
  // Hex 32 is 50, so the two chunks add up to exactly 100, which is still accepted.
  Check({.Name = "exactly the limit",
         .Body = "32\r\n" + std::string(50, 'x') + "\r\n32\r\n" + std::string(50, 'x') +
                 "\r\n0\r\n\r\n",
         .State = EState::Done});
  // 50 and hex 33, which is 51, make 101. The input stops after the second size line, so the
  // refusal has to come from the announced size, not from data received.
  Check({.Name = "one byte past it",
         .Body = "32\r\n" + std::string(50, 'x') + "\r\n33\r\n",
         .State = EState::Refused,
         .Status = 413});
}

}  // namespace
}  // namespace trelvo::gateway
