#include "gateway/session.h"

namespace trelvo::gateway {

/// The fields every answer has, with its own on top: nothing is kept by caches, and no body
/// is read as anything but its stated type.
template <typename TMessage>
void TSession::SetFields(TMessage& response, const TAnswer& answer, bool keep_alive) {
  response.result(static_cast<unsigned>(answer.Status));
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  if (!answer.ContentType.empty()) response.set(http::field::content_type, answer.ContentType);
  for (const auto& [name, value] : answer.Headers) response.set(name, value);
  response.keep_alive(keep_alive);
}

void TSession::Write(TAnswer answer) {
  State = EState::Writing;
  Server.Routes.Count(answer);
  if (!answer.Raw.empty()) return WriteRaw(std::move(answer));
  const unsigned version = Parser && Parser->is_header_done() ? Parser->get().version() : 11;
  bool keep_alive = KeepAlive && !UnreadInput && !StopRequested;
  Sent = 0;
  Cut.clear();
  if (answer.More && !IsHead) {
    // Piece by piece: chunked for HTTP/1.1; for HTTP/1.0 the end of the connection ends it.
    keep_alive = keep_alive && version >= 11;
    More = std::move(answer.More);
    Piece = std::move(answer.Body);
    Streamed.emplace();
    Streamed->version(version);
    SetFields(*Streamed, answer, keep_alive);
    Streamed->chunked(version >= 11);
    Streamed->body().data = nullptr;
    Streamed->body().more = true;
    Serializer.emplace(*Streamed);
    Logged = std::move(answer);
    Logged.Body.clear();
    Tcp().expires_after(kWriteTimeout);
    http::async_write_header(*Stream, *Serializer,
                             [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                               if (ec) return self->Ended(ec);
                               self->WritePiece(keep_alive);
                             });
    return;
  }
  Response.emplace();
  Response->version(version);
  SetFields(*Response, answer, keep_alive);
  Response->body() = std::move(answer.Body);
  // HEAD: the headers a GET would get (Content-Length included unless the answer is made
  // piece by piece), and no body.
  if (!answer.More) Response->prepare_payload();
  if (IsHead) Response->body().clear();
  Logged = std::move(answer);
  Logged.Body.clear();
  Logged.More = nullptr;
  Server.Hold(Id, Response->body().size());
  Tcp().expires_after(kWriteTimeout);
  http::async_write(*Stream, *Response,
                    [self = shared_from_this(), keep_alive](beast::error_code ec, size_t n) {
                      self->Sent = n;
                      if (ec) return self->Ended(ec);
                      self->Finish(keep_alive);
                    });
}

/// A broken answer on purpose (--cut): its bytes as they are, then the TLS close.
void TSession::WriteRaw(TAnswer answer) {
  Piece = std::move(answer.Raw);
  Logged = std::move(answer);
  Logged.Body.clear();
  Logged.More = nullptr;
  Logged.Raw.clear();
  Tcp().expires_after(kWriteTimeout);
  asio::async_write(*Stream, asio::buffer(Piece),
                    [self = shared_from_this()](beast::error_code ec, size_t n) {
                      self->Sent = n;
                      self->Server.Log(self->Peer, self->Head.Method, self->RawTarget, self->Logged,
                                       "cut off on purpose by --cut");
                      self->Release();
                      if (ec) {
                        self->State = EState::Closing;
                        return;
                      }
                      self->Shutdown();
                    });
}

/// Writes the piece in hand, then asks for the next; the last write ends the chunked body.
void TSession::WritePiece(bool keep_alive) {
  auto& body = Streamed->body();
  if (Piece.empty() && More) return NextPiece(keep_alive);
  body.data = Piece.empty() ? nullptr : Piece.data();
  body.size = Piece.size();
  body.more = !Piece.empty();
  Server.Hold(Id, Piece.size());
  Tcp().expires_after(kWriteTimeout);
  http::async_write(*Stream, *Serializer,
                    [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                      if (ec == http::error::need_buffer) ec = {};
                      if (ec) return self->Ended(ec);
                      self->Server.Backlog.Release(self->Id);
                      self->Sent += self->Piece.size();
                      if (self->Piece.empty()) return self->Finish(keep_alive);
                      self->Piece.clear();
                      self->NextPiece(keep_alive);
                    });
}

/// The next piece of the answer, made on a worker: it reads the store.
void TSession::NextPiece(bool keep_alive) {
  if (!More) return WritePiece(keep_alive);
  OnWorker([self = shared_from_this(), keep_alive] {
    std::string piece;
    std::string failure;
    try {
      piece = self->More();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    return [self, keep_alive, piece = std::move(piece), failure = std::move(failure)]() mutable {
      if (!failure.empty()) {
        // The status is long sent: the answer can only end short of its end.
        self->Logged.LogNote = failure;
        self->Cut = "cut off after " + std::to_string(self->Sent) + " bytes: the store failed";
        self->Close();
        return self->Ended(asio::error::operation_aborted);
      }
      if (piece.empty()) self->More = nullptr;
      self->Piece = std::move(piece);
      self->WritePiece(keep_alive);
    };
  });
}

/// The answer was written whole.
void TSession::Finish(bool keep_alive) {
  Server.Backlog.Release(Id);
  Server.Log(Peer, Head.Method, RawTarget, Logged, "");
  Release();
  if (UnreadInput) return Drain();
  if (!keep_alive) return Shutdown();
  ReadHead();
}

/// The answer could not be written whole: the connection ends here.
void TSession::Ended(const beast::error_code& ec) {
  Server.Backlog.Release(Id);
  if (Cut.empty()) {
    Cut = ec == beast::error::timeout
              ? "cut off after " + std::to_string(Sent) + " bytes: not read for " +
                    std::to_string(kReadTimeoutSeconds) + " s"
              : "cut off after " + std::to_string(Sent) + " bytes: the connection ended";
  }
  Server.Log(Peer, Head.Method, RawTarget, Logged, Cut);
  Release();
  State = EState::Closing;
}

/// Lets go of the answer's memory.
void TSession::Release() {
  Response.reset();
  Serializer.reset();
  Streamed.reset();
  Piece = std::string();
  More = nullptr;
}

}  // namespace trelvo::gateway
