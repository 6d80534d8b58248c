/*
 * Checks the two steps by which a request head is read: HeadEnd, which finds where it stops, and
 * HeadFieldsError, which judges its lines. The first table pairs heads that must pass with ones
 * that another reader might frame differently. The second looks only at positions, including a
 * head whose lines end in LF alone, which HeadEnd accepts and HeadFieldsError would refuse.
 */
#include "gateway/field_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

TEST(HeadFields, RefuseWhatTwoReadersCouldFrameTwoWays) {
  // Fields starts after the request line and, but for the "no end" row, includes the closing empty
  // line. The fold in Content-Length is refused at its first line already, as the value there is
  // empty. The NUL row passes its length, 13, because the literal alone would be cut at the NUL.
  struct TCase {
    const char* Name;
    std::string Fields;
    bool Refused;
  } cases[] = {
      {.Name = "plain", .Fields = "Host: a\r\nContent-Length: 5\r\n\r\n", .Refused = false},
      {.Name = "spaces before a value", .Fields = "Host:   a\r\n\r\n", .Refused = false},
      {.Name = "no fields", .Fields = "\r\n", .Refused = false},
      {.Name = "chunked", .Fields = "Transfer-Encoding: chunked\r\n\r\n", .Refused = false},
      {.Name = "obs-fold", .Fields = "Host: a\r\nX-A: 1\r\n 2\r\n\r\n", .Refused = true},
      {.Name = "obs-fold in Content-Length",
       .Fields = "Content-Length:\r\n 5\r\n\r\n",
       .Refused = true},
      {.Name = "tab fold", .Fields = "X-A: 1\r\n\t2\r\n\r\n", .Refused = true},
      {.Name = "Content-Length list", .Fields = "Content-Length: 5,5\r\n\r\n", .Refused = true},
      {.Name = "Content-Length list with space",
       .Fields = "Content-Length: 5, 5\r\n\r\n",
       .Refused = true},
      {.Name = "Content-Length twice, 5 and 05",
       .Fields = "Content-Length: 5\r\nContent-Length: 05\r\n\r\n",
       .Refused = true},
      {.Name = "Content-Length twice, the same",
       .Fields = "Content-Length: 5\r\ncontent-length: 5\r\n\r\n",
       .Refused = true},
      {.Name = "Content-Length and a tab",
       .Fields = "Content-Length: 5\t\r\n\r\n",
       .Refused = true},
      {.Name = "Content-Length and a space",
       .Fields = "Content-Length: 5 \r\n\r\n",
       .Refused = true},
      {.Name = "Content-Length signed", .Fields = "Content-Length: +5\r\n\r\n", .Refused = true},
      {.Name = "Content-Length empty", .Fields = "Content-Length:\r\n\r\n", .Refused = true},
      {.Name = "chunked with a trailing comma",
       .Fields = "Transfer-Encoding: chunked,\r\n\r\n",
       .Refused = true},
      {.Name = "chunked , ", .Fields = "Transfer-Encoding: chunked , \r\n\r\n", .Refused = true},
      {.Name = "a leading comma", .Fields = "Transfer-Encoding: ,chunked\r\n\r\n", .Refused = true},
      {.Name = "space before the colon", .Fields = "Host : a\r\n\r\n", .Refused = true},
      {.Name = "no colon", .Fields = "Host a\r\n\r\n", .Refused = true},
      {.Name = "bare LF", .Fields = "Host: a\n\r\n", .Refused = true},
      {.Name = "bare LF at the end", .Fields = "Host: a\r\n\n", .Refused = true},
      {.Name = "a CR alone", .Fields = "Host: a\rb\r\n\r\n", .Refused = true},
      {.Name = "NUL in a value", .Fields = std::string("Host: a\0b\r\n\r\n", 13), .Refused = true},
      {.Name = "no end", .Fields = "Host: a\r\n", .Refused = true},
  };
  for (const TCase& c : cases) {
    // Only whether there is an error is compared, not its text, so a row also passes when a
    // different check refuses it.
    EXPECT_EQ(!HeadFieldsError(c.Fields).empty(), c.Refused) << c.Name;
  }
}

TEST(HeadFields, TheHeadEndsAtItsFirstEmptyLine) {
  // End is the position just past the empty line: 16 bytes of request line, 9 of Host and 2 for
  // the empty line make 27, and with LF alone 15, 8 and 1 make 24. What follows, "NEXT", must not
  // move it.
  struct TCase {
    const char* Name;
    std::string Data;
    size_t End;
  } cases[] = {
      {.Name = "CR LF", .Data = "GET / HTTP/1.1\r\nHost: a\r\n\r\nNEXT", .End = 27},
      {.Name = "LF alone", .Data = "GET / HTTP/1.1\nHost: a\n\nNEXT", .End = 24},
      {.Name = "not yet", .Data = "GET / HTTP/1.1\r\nHost: a\r\n", .End = std::string::npos},
  };
  for (const TCase& c : cases) EXPECT_EQ(HeadEnd(c.Data), c.End) << c.Name;
}

}  // namespace
}  // namespace trelvo::gateway
