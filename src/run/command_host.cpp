/*
 * Reads settings through the host in two ways: for use, where a failure ends the run, and for a
 * run already ending, where only the log and gateway parts are kept.
 */
#include "run/command_host.h"

namespace trelvo {

TSettings SettingsForTheRecord(const TSettingsSources& sources) {
  // Ok is not looked at: a failed load still hands over the log it holds.
  TSettingsResult loaded = LoadSettings(sources);
  TSettings kept;
  kept.Log = loaded.Settings.Log;
  kept.Gateway = loaded.Settings.Gateway;
  return kept;
}

bool LoadCommandSettings(TCommandHost& host, const char* outbox_word,
                         const std::optional<TRunSubject>& subject, TSettings& settings,
                         int& status) {
  TSettingsResult loaded = LoadSettings(host.SettingsSources());
  // Shown before Ok is tested, so a failed load still gives its warnings.
  for (const TSettingsWarning& warning : loaded.Warnings) host.Warn(warning.Text);
  if (!loaded.Ok) {
    status = host.EndRun(TExitStatus::Configuration, loaded.Error, loaded.Settings, subject);
    return false;
  }
  // A failed load leaves the caller's settings untouched; a missing outbox does not.
  settings = std::move(loaded.Settings);
  if (outbox_word != nullptr && settings.Outbox.empty()) {
    status = host.EndRun(TExitStatus::Configuration,
                         std::string(outbox_word) +
                             " needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)",
                         settings, subject);
    return false;
  }
  return true;
}

}  // namespace trelvo
