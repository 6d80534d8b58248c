/*
 * Settles status, message and reason together from the delivery's outcome and whether the output
 * arrived.
 */
#include "run/run_end.h"

namespace trelvo {

namespace {

std::string OutputLost() {
  return "standard output could not be written (a full device, or a closed pipe or file)";
}

std::string WithoutLineEnds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

TRunEnd SettleRunEnd(const TDeliveryOutcome& outcome, bool output_arrived,
                     const std::string& summary) {
  const std::string shown = WithoutLineEnds(summary);
  TRunEnd end;
  end.Status = outcome.Status;
  end.Message = outcome.Message;
  // Only a success is overridden: a failed run keeps its own status and message even when its
  // output was lost too.
  if (outcome.Status == TExitStatus::Done && !output_arrived) {
    end.Status = TExitStatus::OutputFailed;
    end.Message = OutputLost();
    // The summary goes into the record here, since standard output did not carry it whole.
    end.Reason = end.Message + (shown.empty() ? "" : "; " + shown);
    return end;
  }
  if (!end.Message.empty()) {
    end.Reason = end.Message;
  } else {
    // Reason must not stay empty, so a silent success without a summary gets a fixed text.
    end.Reason = shown.empty() ? "the gateway took the notification" : shown;
  }
  return end;
}

TRunEnd NothingToSendEnd() {
  TRunEnd end;
  end.Reason = "nothing to send: no phone number (position 6 is empty or missing)";
  end.NothingToSend = true;
  return end;
}

}  // namespace trelvo
