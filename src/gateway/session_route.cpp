#include "gateway/login_throttle.h"
#include "gateway/session.h"

namespace trelvo::gateway {

/// A short route is answered here and now, when no other thread that carries connections is
/// answering one: short routes mostly wait for the store's one connection, and a thread that
/// waits for it would hold every connection it carries. The others, and every long route, run
/// on the worker pool. One connection alone so never leaves its thread.
void TSession::Run() {
  State = EState::Working;
  if (!Server.Routes.TakesLong(Head) && Server.InlineRoutes.fetch_add(1) == 0) {
    TAnswer answer = Server.Routes.Answer(Head);
    --Server.InlineRoutes;
    return Answer(std::move(answer), false);
  }
  if (!Server.Routes.TakesLong(Head)) --Server.InlineRoutes;
  OnWorker([self = shared_from_this()] {
    TAnswer answer = self->Server.Routes.Answer(self->Head);
    return [self, answer = std::move(answer)]() mutable { self->Answer(std::move(answer), false); };
  });
}

/// Refuses a request whose head could not be read: nothing of it is trusted, and the
/// connection closes after the answer.
void TSession::Refuse(TAnswer answer) {
  State = EState::Working;
  Head = {"", "", Peer, ""};
  RawTarget.clear();
  KeepAlive = false;
  IsHead = false;
  Answer(std::move(answer), true);
}

/// Sends `answer`, after its hold time. `unread_input`: the client may still be sending (a body
/// not read, a head not understood), so the connection closes after the answer.
void TSession::Answer(TAnswer answer, bool unread_input) {
  UnreadInput = unread_input;
  if (answer.HoldMs > 0) {
    const int hold = answer.HoldMs;
    answer.HoldMs = 0;
    Timer.expires_after(std::chrono::milliseconds(hold));
    Timer.async_wait([self = shared_from_this(), answer = std::move(answer)](
                         beast::error_code) mutable { self->Write(std::move(answer)); });
    return;
  }
  Write(std::move(answer));
}

}  // namespace trelvo::gateway
