#include <limits>

#include "gateway/field_lines.h"
#include "gateway/http_rules.h"
#include "gateway/session.h"

namespace trelvo::gateway {
namespace {

std::string View(beast::string_view text) { return std::string(text.data(), text.size()); }

bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

/// Every value of one field, in the order sent.
template <typename TFields>
std::vector<std::string> FieldValues(const TFields& fields, http::field name) {
  std::vector<std::string> values;
  for (auto [it, end] = fields.equal_range(name); it != end; ++it)
    values.push_back(View(it->value()));
  return values;
}

/// What the head's rules are checked on: the parsed head, with the target as it came.
template <typename TRequest>
THeadFacts FactsOf(const TRequest& request, const std::string& raw_target) {
  THeadFacts facts;
  facts.Version = request.version();
  facts.Method = View(request.method_string());
  facts.Target = raw_target;
  facts.TransferEncodings = FieldValues(request, http::field::transfer_encoding);
  facts.Hosts = FieldValues(request, http::field::host);
  facts.Expects = FieldValues(request, http::field::expect);
  facts.HasContentLength = request.count(http::field::content_length) > 0;
  return facts;
}

}  // namespace

void TSession::ReadHead() {
  if (StopRequested) return Shutdown();
  State = EState::Waiting;
  Parser.emplace();
  Parser->header_limit(static_cast<std::uint32_t>(kHeadLimit));
  // The announced length is judged after the head's checks, not by the parser. (The largest
  // number rather than none: this Beast compares an announced length with none as larger.)
  Parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  Tcp().expires_after(kReadTimeout);
  ReadHeadBytes();
}

/// Reads until the head is whole (empty lines before it are skipped, as HTTP/1.1 allows),
/// checks its lines as a careful peer would, and hands it to the parser.
void TSession::ReadHeadBytes() {
  const auto bytes = static_cast<char*>(Buffer.data().data());
  size_t start = 0;
  while (start < Buffer.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
  Buffer.consume(start);
  const std::string_view data(static_cast<const char*>(Buffer.data().data()), Buffer.size());
  const size_t end = HeadEnd(data.substr(0, std::min(data.size(), kHeadLimit)));
  if (end == std::string_view::npos) {
    if (Buffer.size() >= kHeadLimit) return OnHead(http::error::header_limit);
    Stream->async_read_some(Buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec,
                                                                              size_t n) {
      self->Buffer.commit(n);
      if (ec)
        return self->OnHead(
            ec == asio::error::eof && self->Buffer.size() == 0 ? http::error::end_of_stream : ec);
      self->ReadHeadBytes();
    });
    return;
  }
  const std::string_view head = data.substr(0, end);
  const size_t line_end = head.find('\n');
  const std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  RawTarget.clear();
  if (first != std::string_view::npos && last > first) {
    RawTarget = std::string(line.substr(first + 1, last - first - 1));
    // The parser refuses control bytes in a target without a word; they are replaced in its
    // copy, so that the head's checks refuse them with the target logged (escaped).
    char* target = static_cast<char*>(Buffer.data().data()) + first + 1;
    for (size_t i = 0; i < RawTarget.size(); ++i) {
      const auto byte = static_cast<unsigned char>(target[i]);
      if (byte < 0x20 || byte == 0x7F) target[i] = '_';
    }
  }
  HeadSize = end;
  std::string error = line.empty() || line.back() != '\r'
                          ? "a line of the head ends without CR LF"
                          : HeadFieldsError(head.substr(line_end + 1));
  if (!error.empty()) return Refuse(ErrorAnswer(400, "malformed request: " + error));
  beast::error_code ec;
  Parser->put(asio::buffer(head.data(), head.size()), ec);
  Buffer.consume(end);
  if (!ec && !Parser->is_header_done()) ec = http::error::partial_message;
  OnHead(ec);
}

void TSession::OnHead(beast::error_code ec) {
  if (ec == beast::error::timeout) {
    // An idle connection just ends; one that began a request and was too slow is logged.
    if (Parser->got_some() || Buffer.size() > 0) {
      Server.LogCutOff(Peer);
    }
    return;
  }
  if (ec == http::error::header_limit) {
    return Refuse(ErrorAnswer(431, "request head too large: the limit is " +
                                       std::to_string(kHeadLimit) +
                                       " bytes of request line and headers"));
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
  if (ec) {
    if (IsHttpError(ec)) return Refuse(ErrorAnswer(400, "malformed request: " + ec.message()));
    return;  // closed, reset or TLS failure: nobody to answer
  }
  State = EState::Working;
  const auto& request = Parser->get();
  Head = {View(request.method_string()), RawTarget, Peer,
          View(request[http::field::authorization])};
  KeepAlive = request.keep_alive();
  IsHead = request.method() == http::verb::head;
  const bool has_body = !Parser->is_done();

  if (RawTarget.size() > kMaxTargetLength) {
    return Answer(ErrorAnswer(400, "request too long: the limit is " +
                                       std::to_string(kMaxTargetLength) + " bytes"),
                  has_body);
  }
  const THeadVerdict verdict = CheckHead(FactsOf(request, RawTarget));
  // What follows a head that fails these rules cannot be told apart from a next request.
  if (verdict.Status != 0) return Answer(ErrorAnswer(verdict.Status, verdict.Error), true);
  Head.Target = verdict.Target;

  if (std::optional<TAnswer> refusal = Server.Routes.Refusal(Head, TLoginThrottle::TClock::now())) {
    return Answer(std::move(*refusal), has_body);
  }
  if (!has_body) return Run();
  const boost::optional<std::uint64_t> length = Parser->content_length();
  if (length && *length > kBodyLimit) return Answer(BodyTooLarge(), true);
  if (!verdict.ExpectsContinue) return ReadBody();
  // The client waits for this before it sends the body it announced.
  auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                  request.version());
  Tcp().expires_after(kWriteTimeout);
  http::async_write(*Stream, *go_on,
                    [self = shared_from_this(), go_on](beast::error_code write, size_t) {
                      if (!write) self->ReadBody();
                    });
}

/// A small body (or a chunked one, up to the limit) is read and thrown away.
void TSession::ReadBody() {
  State = EState::Waiting;
  Tcp().expires_after(kReadTimeout);
  if (Parser->chunked()) {
    Chunked.emplace(kBodyLimit, kHeadLimit - std::min(HeadSize, kHeadLimit));
  } else {
    Chunked.reset();
    BodyLeft = Parser->content_length().value_or(0);
  }
  ReadBodyBytes();
}

/// Takes what the buffer holds of the body, then reads more until its end.
void TSession::ReadBodyBytes() {
  const std::string_view data(static_cast<const char*>(Buffer.data().data()), Buffer.size());
  if (Chunked) {
    Buffer.consume(Chunked->Feed(data));
    if (Chunked->State() == TChunkedBody::EState::Refused) {
      State = EState::Working;
      return Answer(Chunked->Status() == 413
                        ? BodyTooLarge()
                        : ErrorAnswer(Chunked->Status(), "malformed request: " + Chunked->Error()),
                    true);
    }
    if (Chunked->State() == TChunkedBody::EState::Done) return Run();
  } else {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(BodyLeft, data.size()));
    Buffer.consume(take);
    BodyLeft -= take;
    if (BodyLeft == 0) return Run();
  }
  Stream->async_read_some(
      Buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->Buffer.commit(n);
        if (!ec) return self->ReadBodyBytes();
        if (ec == beast::error::timeout) return self->Server.LogCutOff(self->Peer);
        if (ec != asio::error::eof && ec != ssl::error::stream_truncated) return;
        // The client ended its side: its answer may still be read.
        self->State = EState::Working;
        self->Answer(ErrorAnswer(400, "malformed request: the body ended before its end"), true);
      });
}

TAnswer TSession::BodyTooLarge() {
  return ErrorAnswer(413, "request body too large: the limit is " + std::to_string(kBodyLimit) +
                              " bytes, and no address uses one");
}

}  // namespace trelvo::gateway
