// The advertisement panel at the bottom of the main window.
#pragma once

#include <wx/html/htmlwin.h>

class AdWindow : public wxHtmlWindow {
 public:
  AdWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
           const wxString& name);
  // Starts loading the page at `url` without blocking the window.
  void LoadAd(const wxString& url);
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;
};
