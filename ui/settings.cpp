// The user's settings, kept in a plain text file through the toolkit's config object.
#include "ui/settings.h"

#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace parlivox {
namespace {

wxString SettingsFile() {
  wxString dir;
  // A relative XDG_CONFIG_HOME is not to be trusted (it would follow the working
  // directory); the home directory's .config is used instead.
  if (!wxGetEnv(wxS("XDG_CONFIG_HOME"), &dir) || !wxFileName(dir).IsAbsolute())
    dir = wxGetHomeDir() + wxS("/.config");
  return dir + wxS("/parlivox/parlivox.conf");
}

wxConfigBase* ours = nullptr;  // the config object made here, while it is the program's

// The program's one config object, made on first use; the application deletes it at exit.
wxConfigBase& Settings() {
  if (wxConfigBase* config = wxConfigBase::Get(false)) return *config;
  // A damaged file is read as far as it goes, without a message box about it.
  wxLogNull quiet;
  auto* config = new wxFileConfig(wxS("parlivox"), wxEmptyString, SettingsFile(), wxEmptyString,
                                  wxCONFIG_USE_LOCAL_FILE);
  wxConfigBase::Set(config);
  ours = config;
  return *config;
}

}  // namespace

bool ReadSetting(const wxString& key, bool fallback) {
  bool value = fallback;
  Settings().Read(key, &value, fallback);
  return value;
}

void WriteSetting(const wxString& key, bool value) {
  wxConfigBase& config = Settings();
  config.Write(key, value);
  wxLogNull quiet;
  if (&config == ours)
    wxFileName::Mkdir(wxFileName(SettingsFile()).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  config.Flush();
}

}  // namespace parlivox
